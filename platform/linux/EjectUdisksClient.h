#pragma once
#include <string>

namespace kfw {

// Asks the disk manager service (udisks2) on the system bus to unmount a
// volume and power a drive off. libsystemd's sd-bus is loaded at run time,
// so machines without it (or without a system bus) simply take the raw
// route. The bus is the one DBUS_SYSTEM_BUS_ADDRESS names, when set.
class EjectUdisksClient {
public:
    // True when the service answers on the system bus (its manager object
    // tells its version).
    static bool Available();
    // Unmounts the filesystem of a block device ("sdb1"); true when it is
    // unmounted now (also when it was not mounted).
    static bool Unmount(const std::string& blockName);
    // Powers the drive of a block device ("sdb") off; true when it did.
    static bool PowerOff(const std::string& diskName);

    // The service's object path of a block device ("sdb" ->
    // /org/freedesktop/UDisks2/block_devices/sdb); characters other than
    // letters and digits become _xx.
    static std::string BlockObjectPath(const std::string& diskName);
};

} // namespace kfw
