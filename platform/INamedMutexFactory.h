#pragma once
#include <memory>
#include <string>

namespace kfw {

// An open handle of a named, process-wide mutex. Destroying it closes the
// handle; the name is free again when the last handle is gone or its process
// has died. Nobody ever waits on these: owning the name is what counts.
class INamedMutex {
public:
    virtual ~INamedMutex() = default;
};

struct NamedMutexResult {
    // Null when the mutex could not be created, or when the name already
    // existed (then alreadyExisted is true).
    std::unique_ptr<INamedMutex> handle;
    bool alreadyExisted = false;
    // Why a mutex could not be created although nobody holds it (its place is
    // unusable, the name is too long...); empty otherwise. Lets a caller tell
    // "another copy runs" from a failure it must report.
    std::string failure;

    bool Failed() const { return !handle && !alreadyExisted; }
};

class INamedMutexFactory {
public:
    virtual ~INamedMutexFactory() = default;
    virtual NamedMutexResult Create(const std::string& name) = 0;
};

} // namespace kfw
