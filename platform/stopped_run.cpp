// What a run stopped before its data reached their devices says about them,
// for the run's own end and for an end the console makes (a lost terminal,
// a signal), which words it alike.
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tallix {

std::string notOnDeviceReport(const std::string& name) {
    return hostPathOf(name) + " may not be on its device yet: the run was stopped while it was written out";
}

std::vector<std::string> notOnDeviceReports() {
    std::vector<std::string> lines;
    for (const std::string& name : notYetOnDevice()) lines.push_back(notOnDeviceReport(name));
    return lines;
}

}  // namespace tallix
