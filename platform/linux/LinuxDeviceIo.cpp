/*
 * Opens a device given a "\\.\X:" path by parsing out the letter, asking the injected lookup for
 * that drive and letting the drive's backend open its SCSI handle. Any step that fails (an
 * unparsed path, no lookup, an unknown letter, a drive without backend) gives nullptr.
 */
#include "platform/linux/LinuxDeviceIo.h"

#include <cctype>

namespace kfw {

LinuxDeviceIo::LinuxDeviceIo(DriveLookup lookup) : m_lookup(std::move(lookup)) {}

std::optional<char> LinuxDeviceIo::ParseDevicePath(const std::string& devicePath) {
    // Exactly six characters: two backslashes, a dot, a backslash, the letter, a colon.
    if (devicePath.size() != 6 || devicePath.compare(0, 4, "\\\\.\\") != 0 || devicePath[5] != ':')
        return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(devicePath[4])));
    if (letter < 'A' || letter > 'Z')
        return std::nullopt;
    return letter;
}

std::unique_ptr<IDeviceHandle> LinuxDeviceIo::Open(const std::string& devicePath) {
    const auto letter = ParseDevicePath(devicePath);
    if (!letter || !m_lookup)
        return nullptr;
    const auto drive = m_lookup(*letter);
    // The system volume has no backend: it is never a recorder.
    if (!drive || !drive->backend)
        return nullptr;
    return drive->backend->OpenScsi();
}

} // namespace kfw
