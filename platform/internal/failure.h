// Results that carry their own failure: inside the platform a host step that
// fails says why in what it returns, so that no reason waits in a global to
// be copied before the next call or goes stale. Only the public operations
// of platform.h hand a reason on to lastFileError, as they fail.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/platform.h"

namespace tallix {

// Why a host step failed, in the host's words ("No space left on device") or
// the program's ("read-only").
struct Failure {
    std::string reason;
    bool ofSource = false;  // the file read failed, not the one written
};

// The host's words for error number `error`.
Failure failureOf(int error);

// A value of type T, or the failure that kept it from being.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    explicit operator bool() const { return state_.index() == 0; }
    T& operator*() { return std::get<0>(state_); }
    const T& operator*() const { return std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    // Only of a result that failed.
    const Failure& failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Failure> state_;
};

// A step with nothing to give back but whether it worked.
using Outcome = Result<std::monostate>;
inline Outcome succeeded() { return Outcome(std::monostate{}); }

// One step of a copy or of its verification: the count covered (0 at the
// end), or a failure code (copyReadFailed, copyWriteFailed, verifyDiffers)
// with why.
struct CopyStep {
    CopyStep(long covered = 0, std::optional<Failure> why = std::nullopt) : count(covered), failure(std::move(why)) {}
    long count;
    std::optional<Failure> failure;
};
inline CopyStep readFailure(int error) { return {copyReadFailed, Failure{failureOf(error).reason, true}}; }
inline CopyStep writeFailure(int error) { return {copyWriteFailed, failureOf(error)}; }

// The public edge: `failure` becomes what lastFileError says.
void setLastFileError(const Failure& failure);

// At the public edge: whether `result` holds a value; where it does not, its
// failure becomes what lastFileError says.
template <typename T>
bool reported(const Result<T>& result) {
    if (!result) setLastFileError(result.failure());
    return static_cast<bool>(result);
}

// At the public edge: `failure` handed back as an outcome, in the words that
// lastFileError says from then on as well.
inline FileOutcome handedBack(const Failure& failure) {
    setLastFileError(failure);
    return {false, lastFileError(), lastFailureOfSource()};
}

// At the public edge: `outcome` handed back with its reason, which becomes
// what lastFileError says as well.
inline FileOutcome handedBack(const Outcome& outcome) {
    return outcome ? FileOutcome{} : handedBack(outcome.failure());
}

// At the public edge: a handle or a count, with the failure that came with
// it where one did (which becomes what lastFileError says as well).
template <typename T>
FileResult<T> handedBack(T value, const std::optional<Failure>& failure) {
    return {value, failure ? handedBack(*failure) : FileOutcome{}};
}

// At the public edge: the count of a step, with its failure.
inline FileCount handedBack(const CopyStep& step) { return handedBack(step.count, step.failure); }

}  // namespace tallix
