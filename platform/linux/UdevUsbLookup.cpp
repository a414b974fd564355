/*
 * Finds the USB device above a block device number with libudev and reads its vendor and product
 * IDs from sysfs attributes written in hex. Find opens a udev context, gets the block device for
 * the number, walks up to the nearest usb_device parent and parses both attributes. If any step
 * comes up empty, the result is empty. The context and block device are held in unique pointers
 * with UdevDeleter, so every return releases them.
 */
#include "platform/linux/UdevUsbLookup.h"

#include <charconv>
#include <libudev.h>
#include <memory>
#include <string_view>
#include <sys/sysmacros.h>

namespace kfw {

namespace {

// One deleter type with an overload per libudev handle, so both unique pointers in Find can use
// it.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

std::optional<uint16_t> HexAttribute(udev_device* device, const char* name) {
    const char* text = udev_device_get_sysattr_value(device, name);
    if (text == nullptr) return std::nullopt;
    std::string_view view(text);
    while (!view.empty() && (view.back() == '\n' || view.back() == ' ')) view.remove_suffix(1);
    uint16_t value = 0;
    auto [ptr, ec] = std::from_chars(view.data(), view.data() + view.size(), value, 16);
    // Rejects text with anything after the hex digits (for example "12g"), values above 0xffff
    // (out of range for uint16_t) and text that was all whitespace.
    if (ec != std::errc() || ptr != view.data() + view.size() || view.empty()) return std::nullopt;
    return value;
}

} // namespace

std::optional<UdevUsbDevice> UdevUsbLookup::Find(uint32_t major, uint32_t minor) {
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context) return std::nullopt;
    std::unique_ptr<udev_device, UdevDeleter> block(
        udev_device_new_from_devnum(context.get(), 'b', makedev(major, minor)));
    if (!block) return std::nullopt;
    // The parent belongs to `block` and is released with it.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(block.get(), "usb", "usb_device");
    if (usb == nullptr) return std::nullopt;
    const auto vendor = HexAttribute(usb, "idVendor");
    const auto product = HexAttribute(usb, "idProduct");
    // A partial identity is no identity: both IDs must parse.
    if (!vendor || !product) return std::nullopt;
    UdevUsbDevice found;
    found.ids = UsbIds{*vendor, *product};
    // sysPath stays empty when libudev gives no path, while the IDs are still returned.
    if (const char* path = udev_device_get_syspath(usb)) found.sysPath = path;
    return found;
}

} // namespace kfw
