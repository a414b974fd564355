/*
 * Reads a sysfs tree to describe a block device. Describe resolves dev/block/MAJOR:MINOR and steps
 * to the whole disk when it is a partition. It follows the device link to the SCSI device for its
 * address, vendor and generic node. It then climbs to the first parent folder carrying idVendor
 * for the USB identity. The helpers read one trimmed line per attribute and parse numbers
 * strictly, so missing or malformed values become nullopt or zero.
 */
#include "platform/linux/SysfsTopology.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kfw {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::string value;
    std::getline(in, value);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ' || value.back() == '\r')) value.pop_back();
    return value;
}

template <typename T>
std::optional<T> ParseNumber(const std::string& text, int base) {
    T value{};
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    // The whole text must be a number in the given base: "1a2" in base 10, an empty string or an
    // out-of-range value gives nullopt.
    if (ec != std::errc() || ptr != end || text.empty())
        return std::nullopt;
    return value;
}

bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// DEVNAME from a uevent file; the kernel's name of the /dev node.
std::optional<std::string> DevNameFromUevent(const fs::path& dir) {
    std::ifstream in(dir / "uevent");
    std::string line;
    while (std::getline(in, line)) {
        // Only a line starting with DEVNAME= counts; "DEVNAME=sg2" yields "sg2".
        if (line.rfind("DEVNAME=", 0) == 0)
            return line.substr(8);
    }
    return std::nullopt;
}

// The USB device is the directory with idVendor; its interfaces have none.
std::optional<SysfsUsbDevice> ReadUsbDevice(const fs::path& dir) {
    auto vendor = ReadAttribute(dir / "idVendor");
    if (!vendor)
        return std::nullopt;
    SysfsUsbDevice usb;
    usb.sysPath = dir.string();
    // Unparsable IDs and numbers become 0 rather than discarding the device, which needs only
    // idVendor to exist.
    usb.vendorId = ParseNumber<uint16_t>(*vendor, 16).value_or(0);
    usb.productId = ParseNumber<uint16_t>(ReadAttribute(dir / "idProduct").value_or(""), 16).value_or(0);
    usb.serial = ReadAttribute(dir / "serial").value_or("");
    usb.busNumber = ParseNumber<uint32_t>(ReadAttribute(dir / "busnum").value_or(""), 10).value_or(0);
    usb.deviceNumber = ParseNumber<uint32_t>(ReadAttribute(dir / "devnum").value_or(""), 10).value_or(0);
    return usb;
}

} // namespace

SysfsTopology::SysfsTopology(std::string sysfsRoot, std::string devRoot)
    : m_sysfsRoot(std::move(sysfsRoot)), m_devRoot(std::move(devRoot)) {}

std::optional<ScsiAddress> SysfsTopology::ParseScsiAddress(const std::string& name) {
    uint32_t parts[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        size_t end = name.find(':', start);
        // The first three parts must end at a colon and the fourth must not. "6:0:0:1" gives
        // 6,0,0,1, while "6:0:0" or "6:0:0:1:2" gives nullopt.
        if ((i < 3) == (end == std::string::npos))
            return std::nullopt;
        auto value = ParseNumber<uint32_t>(name.substr(start, end - start), 10);
        if (!value)
            return std::nullopt;
        parts[i] = *value;
        start = end + 1;
    }
    return ScsiAddress{parts[0], parts[1], parts[2], parts[3]};
}

std::optional<uint32_t> SysfsTopology::DiskNumberFor(const ScsiAddress& address) {
    if (address.channel != 0 || address.target != 0 || address.lun >= 16)
        return std::nullopt;
    // Keeps host*16+15 within 32 bits; host 6 with LUN 1 gives 97.
    if (address.host > (UINT32_MAX - 15) / 16)
        return std::nullopt;
    return address.host * 16 + address.lun;
}

bool SysfsTopology::ListsBlockDevices() const {
    std::error_code ec;
    return fs::is_directory(fs::path(m_sysfsRoot) / "dev" / "block", ec);
}

std::optional<SysfsDisk> SysfsTopology::Describe(uint32_t major, uint32_t minor) const {
    const fs::path root(m_sysfsRoot);
    std::error_code ec;
    const fs::path link = root / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
    // canonical follows the MAJOR:MINOR link, and a device sysfs does not know leaves ec set.
    fs::path block = fs::canonical(link, ec);
    if (ec)
        return std::nullopt;

    SysfsDisk disk;
    disk.blockSysPath = block.string();
    disk.isPartition = Exists(block / "partition");
    // A partition's folder sits inside its disk's folder, so the parent is the whole disk.
    const fs::path diskPath = disk.isPartition ? block.parent_path() : block;
    disk.diskSysPath = diskPath.string();
    disk.diskName = diskPath.filename().string();
    disk.removableMedium = ReadAttribute(diskPath / "removable").value_or("0") == "1";

    // The disk's `device` link leads to the SCSI device (H:C:T:L) that owns
    // both the disk and its generic node.
    fs::path scsiDevice = fs::canonical(diskPath / "device", ec);
    if (ec)
        scsiDevice = diskPath.parent_path().parent_path();
    disk.scsiAddress = ParseScsiAddress(scsiDevice.filename().string());
    if (disk.scsiAddress)
        disk.diskNumber = DiskNumberFor(*disk.scsiAddress);
    if (auto vendor = ReadAttribute(scsiDevice / "vendor")) {
        while (!vendor->empty() && (vendor->back() == ' ' || vendor->back() == '\n')) vendor->pop_back();
        disk.scsiVendor = *vendor;
    }
    if (auto sequence = ReadAttribute(diskPath / "diskseq"))
        disk.diskSequence = ParseNumber<uint64_t>(*sequence, 10).value_or(0);

    // Stops at the first sg entry; the second folder is searched only when the first gave none.
    for (const fs::path& genericDir : {diskPath / "device" / "scsi_generic", scsiDevice / "scsi_generic"}) {
        if (!disk.sgName.empty())
            break;
        for (const auto& entry : fs::directory_iterator(genericDir, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("sg", 0) != 0)
                continue;
            disk.sgName = name;
            // The node path prefers the uevent DEVNAME and falls back to the folder name.
            disk.sgDevNode = m_devRoot + "/" + DevNameFromUevent(entry.path()).value_or(name);
            break;
        }
    }

    // The first directory upward with idVendor is the USB device; its
    // interface (idVendor-less) sits between it and the SCSI host.
    const fs::path stop = fs::canonical(root, ec);
    // The climb stops at the filesystem root or at the resolved sysfs root, so a fake tree is not
    // left.
    for (fs::path dir = diskPath.parent_path(); !dir.empty() && dir != dir.root_path() && dir != stop;
         dir = dir.parent_path()) {
        if (auto usb = ReadUsbDevice(dir)) {
            disk.usb = std::move(usb);
            break;
        }
    }
    return disk;
}

} // namespace kfw
