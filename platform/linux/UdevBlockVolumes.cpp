/*
 * Lists block devices that udev marks as holding a filesystem. For each it records the device
 * number, the kernel name, whether any mount entry uses that number, whether udisks auto-mounting
 * is off, and sysfs facts about its disk. udev objects sit in unique_ptrs with UdevDeleter, so
 * each is unreferenced on every return.
 */
#include "platform/linux/UdevBlockVolumes.h"

#include "platform/linux/MountTable.h"
#include "platform/linux/SysfsTopology.h"

#include <libudev.h>
#include <strings.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

namespace kfw {

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

} // namespace

bool UdevBlockVolumes::AutoMountOff(const char* hint) {
    // No hint leaves auto-mounting on, and so does "1" or "true" in any case; any other value such
    // as "0" turns it off.
    return hint != nullptr && std::string_view(hint) != "1" && strcasecmp(hint, "true") != 0;
}

std::vector<BlockVolume> UdevBlockVolumes::List(const std::string& mountInfoPath, const std::string& sysfsRoot) {
    std::vector<BlockVolume> volumes;
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context)
        return volumes;
    std::unique_ptr<udev_enumerate, UdevDeleter> enumeration(udev_enumerate_new(context.get()));
    // Any failure to set up udev returns an empty list rather than an error.
    if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "block") < 0 ||
        udev_enumerate_scan_devices(enumeration.get()) < 0)
        return volumes;

    const std::vector<MountEntry> mounts = MountTable::Read(mountInfoPath);
    const SysfsTopology topology(sysfsRoot);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        std::unique_ptr<udev_device, UdevDeleter> block(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        // Devices udev cannot open, or whose ID_FS_USAGE is not "filesystem", are skipped.
        const char* usage = block ? udev_device_get_property_value(block.get(), "ID_FS_USAGE") : nullptr;
        if (usage == nullptr || std::string_view(usage) != "filesystem")
            continue;
        const dev_t number = udev_device_get_devnum(block.get());
        // A device number of 0 means udev has none for it, so it could match no mount.
        if (number == 0)
            continue;
        BlockVolume volume;
        volume.major = ::major(number);
        volume.minor = ::minor(number);
        if (const char* name = udev_device_get_sysname(block.get()))
            volume.name = name;
        // Counts as mounted when any mount table line carries the same major and minor.
        volume.mounted = std::any_of(mounts.begin(), mounts.end(), [&](const MountEntry& mount) {
            return mount.major == volume.major && mount.minor == volume.minor;
        });
        volume.autoMountOff = AutoMountOff(udev_device_get_property_value(block.get(), "UDISKS_AUTO"));
        // Sysfs facts are optional: a device sysfs does not know is still listed.
        if (const std::optional<SysfsDisk> disk = topology.Describe(volume.major, volume.minor)) {
            volume.diskSequence = disk->diskSequence;
            volume.scsiVendor = disk->scsiVendor;
            if (disk->usb) {
                volume.usbVendorId = disk->usb->vendorId;
                volume.usbProductId = disk->usb->productId;
            }
        }
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

} // namespace kfw
