#include "platform/linux/UdevBlockVolumes.h"

#include <libudev.h>
#include <strings.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

namespace kfw {

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

std::string_view Trimmed(const char* text)
{
    std::string_view view(text != nullptr ? text : "");
    while (!view.empty() && (view.back() == '\n' || view.back() == ' '))
        view.remove_suffix(1);
    return view;
}

std::optional<uint16_t> HexAttribute(udev_device* device, const char* name)
{
    const std::string_view text = Trimmed(udev_device_get_sysattr_value(device, name));
    uint16_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

uint64_t DiskSequence(udev_device* block)
{
    const char* devtype = udev_device_get_devtype(block);
    // A partition's parent is its disk; both belong to `block`.
    udev_device* disk = devtype != nullptr && std::string_view(devtype) == "partition"
                            ? udev_device_get_parent_with_subsystem_devtype(block, "block", "disk")
                            : block;
    if (disk == nullptr)
        return 0;
    const std::string_view text = Trimmed(udev_device_get_sysattr_value(disk, "diskseq"));
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

} // namespace

bool UdevBlockVolumes::AutoMountOff(const char* hint)
{
    return hint != nullptr && std::string_view(hint) != "1" && strcasecmp(hint, "true") != 0;
}

std::vector<std::string> UdevBlockVolumes::MountedDeviceNumbers(const std::string& mountInfoPath)
{
    // mountinfo: ID, parent ID, MAJ:MIN, ...
    std::vector<std::string> numbers;
    std::ifstream table(mountInfoPath);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, number;
        if (fields >> id >> parent >> number)
            numbers.push_back(number);
    }
    return numbers;
}

std::vector<BlockVolume> UdevBlockVolumes::List(const std::string& mountInfoPath)
{
    std::vector<BlockVolume> volumes;
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context)
        return volumes;
    std::unique_ptr<udev_enumerate, UdevDeleter> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "block") < 0 ||
        udev_enumerate_scan_devices(enumeration.get()) < 0)
        return volumes;

    const std::vector<std::string> mounted = MountedDeviceNumbers(mountInfoPath);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get()))
    {
        std::unique_ptr<udev_device, UdevDeleter> block(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        const char* usage = block ? udev_device_get_property_value(block.get(), "ID_FS_USAGE") : nullptr;
        if (usage == nullptr || std::string_view(usage) != "filesystem")
            continue;
        const dev_t number = udev_device_get_devnum(block.get());
        if (number == 0)
            continue;
        BlockVolume volume;
        volume.major = ::major(number);
        volume.minor = ::minor(number);
        volume.diskSequence = DiskSequence(block.get());
        if (const char* name = udev_device_get_sysname(block.get()))
            volume.name = name;
        const std::string key = std::to_string(volume.major) + ":" + std::to_string(volume.minor);
        volume.mounted = std::find(mounted.begin(), mounted.end(), key) != mounted.end();
        volume.autoMountOff = AutoMountOff(udev_device_get_property_value(block.get(), "UDISKS_AUTO"));
        // Parents belong to `block` and go with it.
        if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(block.get(), "usb", "usb_device")) {
            const auto vendor = HexAttribute(usb, "idVendor");
            const auto product = HexAttribute(usb, "idProduct");
            if (vendor && product) {
                volume.usbVendorId = *vendor;
                volume.usbProductId = *product;
            }
        }
        if (udev_device* scsi = udev_device_get_parent_with_subsystem_devtype(block.get(), "scsi", "scsi_device"))
            volume.scsiVendor = std::string(Trimmed(udev_device_get_sysattr_value(scsi, "vendor")));
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

} // namespace kfw
