#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace kfw {

// Host:channel:target:LUN of a SCSI device, as sysfs names it ("6:0:0:1").
struct ScsiAddress {
    uint32_t host = 0;
    uint32_t channel = 0;
    uint32_t target = 0;
    uint32_t lun = 0;
};

// The USB device (not the interface) a disk hangs off.
struct SysfsUsbDevice {
    std::string sysPath; // resolved sysfs directory holding idVendor
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;
    uint32_t busNumber = 0;
    uint32_t deviceNumber = 0;
};

// What sysfs says about the whole disk behind a block device.
struct SysfsDisk {
    std::string blockSysPath; // the block device asked about (disk or partition)
    bool isPartition = false;
    std::string diskName; // "sdb"
    std::string diskSysPath;
    std::string sgName;    // "sg2"; empty when the disk has no generic node
    std::string sgDevNode; // "/dev/sg2"
    std::optional<ScsiAddress> scsiAddress;
    std::string scsiVendor;    // the SCSI device's vendor, trimmed; empty when it has none
    uint64_t diskSequence = 0; // the disk's diskseq (new for every medium); 0 when unknown
    std::optional<SysfsUsbDevice> usb;
    bool removableMedium = false; // the disk's `removable` flag (INQUIRY RMB)
    std::optional<uint32_t> diskNumber;
};

// Walks sysfs from a block device number to its disk, its SCSI generic node
// and the USB device above it: the one road from a drive to its hardware,
// taken alike for the drive type, the SCSI handle, the disk number, the USB
// identity and the ejection. Both roots can point at a fake tree.
class SysfsTopology {
public:
    explicit SysfsTopology(std::string sysfsRoot = "/sys", std::string devRoot = "/dev");

    // Nullopt when sysfs does not know the device.
    std::optional<SysfsDisk> Describe(uint32_t major, uint32_t minor) const;

    // Whether this sysfs lists block devices at all: only then does a device
    // it does not know count as gone (a tree without dev/block, none mounted
    // or a test's, knows nothing either way).
    bool ListsBlockDevices() const;

    // host x 16 + LUN for disks on channel 0, target 0 with a LUN below 16:
    // usb-storage and uas give every plugged device its own host and address
    // its LUNs there, so one recorder's LUN 0 sorts before its LUN 1 and the
    // number holds while the device stays connected. Other addresses get none.
    static std::optional<uint32_t> DiskNumberFor(const ScsiAddress& address);

    static std::optional<ScsiAddress> ParseScsiAddress(const std::string& name);

private:
    std::string m_sysfsRoot;
    std::string m_devRoot;
};

} // namespace kfw
