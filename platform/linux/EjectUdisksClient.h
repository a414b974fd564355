#pragma once
#include <optional>
#include <string>

namespace kfw {

// Asks the disk manager service (udisks2) on the system bus to power a drive
// off. libsystemd's sd-bus is loaded at run time, so machines without it
// (or without a system bus) simply take the raw route.
class EjectUdisksClient {
public:
    // nullopt: the service cannot be reached or does not know the disk;
    // otherwise whether it powered the drive off.
    static std::optional<bool> PowerOff(const std::string& diskName);

    // The service's object path of a block device ("sdb" ->
    // /org/freedesktop/UDisks2/block_devices/sdb); characters other than
    // letters and digits become _xx.
    static std::string BlockObjectPath(const std::string& diskName);
};

} // namespace kfw
