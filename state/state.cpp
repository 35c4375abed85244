// The program's shared state and the failures met on the way.
#include "state/state.h"

#include "platform/platform.h"

namespace tallix {

std::optional<std::string> sourceSpec;
std::optional<std::string> targetPath;
std::optional<std::string> typedSourceSpec;
std::optional<std::string> typedTargetPath;
char actionLetter = 0;
std::string startDirectory;
SavedDate savedDate{};

namespace {

bool failureRecorded = false;

}  // namespace

// Lines that must leave the exit status alone, such as the wildcard hints of startUp, go straight
// to reportAtExit instead.
void recordFailure(const std::string& line) {
    reportAtExit(line);
    failureRecorded = true;
}

int closingStatus() { return failureRecorded ? 1 : 0; }

// A typed form wins even when it is empty. With neither form held the result is an empty string,
// so callers that must tell a missing word from an empty one have to look at the optionals.
std::string hostSourceSpec() { return typedSourceSpec ? *typedSourceSpec : sourceSpec.value_or(std::string()); }

std::string hostTargetPath() { return typedTargetPath ? *typedTargetPath : targetPath.value_or(std::string()); }

void resetState() {
    sourceSpec.reset();
    targetPath.reset();
    typedSourceSpec.reset();
    typedTargetPath.reset();
    failureRecorded = false;
    actionLetter = 0;
    startDirectory.clear();
    savedDate = {};
}

}  // namespace tallix
