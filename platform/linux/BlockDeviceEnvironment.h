#pragma once
#include "platform/linux/EjectProcedure.h"

#include <functional>
#include <string>

namespace kfw {

// Where the block-device backends look and the system calls they make;
// tests point the roots at fake trees and replace the calls.
struct BlockDeviceEnvironment {
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
    std::string procRoot = "/proc";
    // The calls a removal makes.
    EjectOperations eject;
    // May this process release a volume (unmount it itself, or have the disk
    // manager do it)? Part of the lock test.
    std::function<bool()> canRelease;

    // This machine's trees and calls.
    static BlockDeviceEnvironment System();
};

} // namespace kfw
