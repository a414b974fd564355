#include "platform/linux/LinuxUsbIdentity.h"

#include <cctype>

namespace kfw {

LinuxUsbIdentity::LinuxUsbIdentity(DriveLookup lookup) : m_lookup(std::move(lookup)) {}

std::optional<LinuxDrive> LinuxUsbIdentity::Lookup(const std::string& drive) const {
    // "E:" or "E:\"; only the letter counts.
    if (drive.size() < 2 || drive[1] != ':' || !m_lookup)
        return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
    if (letter < 'A' || letter > 'Z')
        return std::nullopt;
    return m_lookup(letter);
}

UsbIds LinuxUsbIdentity::Resolve(const std::string& drive) {
    const auto found = Lookup(drive);
    // A drive that does not call itself removable is never looked at, even
    // when it sits on USB.
    if (!found || found->type != DriveType::Removable || !found->backend)
        return {};
    return found->backend->Usb();
}

} // namespace kfw
