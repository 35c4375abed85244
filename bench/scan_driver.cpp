// Lists a host directory through the directory search, one line per entry
// as `find -printf '%s %T@ %f\n'` would, for timing the search against it.
#include <cstdio>
#include <string>

#include "platform/platform.h"

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: scan_driver /absolute/directory\n");
        return 2;
    }
    std::string spec = "C:";
    for (const char* c = argv[1]; *c; ++c) spec += (*c == '/') ? '\\' : *c;
    spec += "\\*.*";

    tallix::FindRecord record;
    tallix::setTransferArea(&record);
    long count = 0;
    const std::uint16_t everything = tallix::attrHidden | tallix::attrSystem | tallix::attrDirectory;
    for (bool more = tallix::findFirst(spec, everything); more; more = tallix::findNext()) {
        std::printf("%lld %u %u %s\n", static_cast<long long>(record.size), record.date, record.time,
                    record.name.c_str());
        ++count;
    }
    std::fprintf(stderr, "%ld entries\n", count);
    return 0;
}
