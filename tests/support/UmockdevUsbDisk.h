#pragma once
// For test programs that link umockdev and run under umockdev-wrapper.
#include <umockdev.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// A USB mass-storage device in a umockdev testbed: the USB device on bus 2,
// its interface, its SCSI device, the disk and its partitions, each with the
// device numbers udev gives it. What else udev knows of the disk and its
// partitions ("UDISKS_AUTO=0", the filesystem blkid found) is the test's.
struct UmockdevUsbDisk {
    std::string port;       // the device's place on the bus: "2-1"
    int busDevice = 0;      // its number in bus/usb/002
    int host = 0;           // the SCSI host the kernel gave it
    std::string vendorId;   // as sysfs shows it: "2c7d"
    std::string productId;  // likewise
    std::string scsiVendor; // padded as the device reports it: "KESTREL "
    std::string disk;       // "sdd"
    unsigned minor = 0;     // the disk's, on major 8; partition n has minor + n
    unsigned diskSequence = 0;
    std::vector<std::string> diskProperties;
    std::vector<std::vector<std::string>> partitions; // the properties of each, from partition 1 on

    // A recorder as the kernel finds it, on port 2-1 and SCSI host 7.
    static UmockdevUsbDisk Recorder(std::string disk, unsigned minor, unsigned diskSequence) {
        return UmockdevUsbDisk{"2-1", 3, 7, "2c7d", "0250", "KESTREL ", std::move(disk), minor, diskSequence, {}, {}};
    }

    // The disk's path below /sys, or that of its partition `partition`.
    std::string BlockPath(size_t partition = 0) const {
        const std::string h = std::to_string(host);
        std::string path = "/devices/pci0000:00/0000:00:14.0/usb2/" + port + "/" + port + ":1.0/host" + h + "/target" +
                           h + ":0:0/" + h + ":0:0:0/block/" + disk;
        if (partition > 0)
            path += "/" + disk + std::to_string(partition);
        return path;
    }

    // umockdev's text for the whole tree.
    std::string Tree() const {
        std::string busNumber = std::to_string(busDevice);
        busNumber.insert(0, busNumber.size() < 3 ? 3 - busNumber.size() : 0, '0');
        const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb2/" + port;
        const std::string h = std::to_string(host);
        std::string tree = "P: " + usb + "\nN: bus/usb/002/" + busNumber +
                           "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + vendorId +
                           "\nA: idProduct=" + productId + "\n\n";
        tree += "P: " + usb + "/" + port + ":1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n\n";
        tree += "P: " + usb + "/" + port + ":1.0/host" + h + "/target" + h + ":0:0/" + h +
                ":0:0:0\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_device\nA: vendor=" + scsiVendor + "\n\n";
        tree += Block(0, "disk", diskProperties) + "A: diskseq=" + std::to_string(diskSequence) + "\n\n";
        for (size_t number = 1; number <= partitions.size(); ++number)
            tree +=
                Block(number, "partition", partitions[number - 1]) + "A: partition=" + std::to_string(number) + "\n\n";
        return tree;
    }

    // Adds the tree to the testbed, and the /sys/dev/block links the testbed
    // does not make: a real sysfs has one per block device, and walks to the
    // USB device start there.
    bool AddTo(UMockdevTestbed* testbed, GError** error) const {
        if (!umockdev_testbed_add_from_string(testbed, Tree().c_str(), error))
            return false;
        char* sys = umockdev_testbed_get_sys_dir(testbed);
        const std::filesystem::path links = std::filesystem::path(sys) / "dev/block";
        g_free(sys);
        std::filesystem::create_directories(links);
        for (size_t number = 0; number <= partitions.size(); ++number)
            std::filesystem::create_symlink("../.." + BlockPath(number),
                                            links / ("8:" + std::to_string(minor + number)));
        return true;
    }

private:
    std::string Block(size_t number, const char* type, const std::vector<std::string>& properties) const {
        const std::string name = number == 0 ? disk : disk + std::to_string(number);
        const std::string device = std::to_string(minor + number);
        std::string text =
            "P: " + BlockPath(number) + "\nN: " + name + "\nE: SUBSYSTEM=block\nE: DEVTYPE=" + type + "\n";
        for (const std::string& property : properties) text += "E: " + property + "\n";
        return text + "E: MAJOR=8\nE: MINOR=" + device + "\nA: dev=8:" + device + "\n";
    }
};
