#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kfw {

// The system calls a removal makes; tests replace them.
struct EjectOperations {
    // Each returns 0 or an errno value.
    std::function<int(const std::string& mountPoint)> syncFilesystem;
    std::function<int(const std::string& mountPoint)> unmount;
    // The disk manager service (udisks2): whether it answers, and its
    // unmount of a block device ("sdb1") and power-off of a disk ("sdb");
    // each true when the service did it.
    std::function<bool()> serviceAvailable;
    std::function<bool(const std::string& blockName)> unmountByService;
    std::function<bool(const std::string& diskName)> powerOffByService;
    // Writes "1" to the USB device's `remove`; 0 or an errno value.
    std::function<int(const std::string& usbSysPath)> removeUsbDevice;

    static EjectOperations System();
};

// Safe removal of the USB device behind a mounted block device: every volume
// of that device (a two-LUN recorder has two) is flushed and unmounted, then
// the device is powered off. When the disk manager runs, it does both (so
// that its own view of the device stays right); else the volumes are
// unmounted here and the device removed through sysfs (needs root).
class EjectProcedure {
public:
    EjectProcedure(EjectOperations operations, std::string sysfsRoot = "/sys", std::string procRoot = "/proc");

    // The USB device above block device MAJ:MIN goes.
    bool Run(uint32_t major, uint32_t minor) const;

private:
    EjectOperations m_operations;
    std::string m_sysfsRoot;
    std::string m_procRoot;
};

} // namespace kfw
