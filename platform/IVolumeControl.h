#pragma once
#include <memory>
#include <string>

namespace kfw {

// The volume device of a drive ("\\.\E:"), held open for a lock test.
class IVolumeHandle {
public:
    virtual ~IVolumeHandle() = default;
    // Exclusive use of the volume: true only when nobody else holds anything
    // on it and it could be released now. False while it is busy.
    virtual bool Lock() = 0;
    virtual bool Unlock() = 0;
};

// Locking and ejecting the volume behind a drive letter. How long Open takes
// is part of the answer (a volume that takes seconds to open is busy), so
// callers time it on their clock.
class IVolumeControl {
public:
    virtual ~IVolumeControl() = default;
    // Opens the volume device of `drive` ("E:" or "E:\") for reading and
    // writing, shared, existing only. Null when it cannot be opened.
    virtual std::unique_ptr<IVolumeHandle> Open(const std::string& drive) = 0;
    // Makes the data durable, releases every volume of the USB device behind
    // `drive` and powers the device off. True when the system accepted the
    // removal, and for a drive that is not removable or no longer exists
    // (nothing to remove).
    virtual bool Eject(const std::string& drive) = 0;
};

} // namespace kfw
