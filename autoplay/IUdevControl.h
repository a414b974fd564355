#pragma once

// The udev daemon: it reads its rules again only when told to.
class IUdevControl {
public:
    virtual ~IUdevControl() = default;
    // False when the daemon could not be told (no udevadm, no daemon); the
    // daemon then notices a changed rules folder on its own at the next event
    // it handles, or never when it is not running.
    virtual bool ReloadRules() = 0;
};
