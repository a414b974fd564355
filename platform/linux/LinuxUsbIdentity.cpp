#include "platform/linux/LinuxUsbIdentity.h"

#include "platform/linux/UdevUsbLookup.h"

#include <cctype>

namespace kfw {

LinuxUsbIdentity::LinuxUsbIdentity(DriveLookup lookup, SimResolver simResolver)
    : m_lookup(std::move(lookup)), m_simResolver(std::move(simResolver)) {}

std::optional<LinuxDrive> LinuxUsbIdentity::Lookup(const std::string& drive) const {
    // "E:" or "E:\"; only the letter counts.
    if (drive.size() < 2 || drive[1] != ':' || !m_lookup) return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    return m_lookup(letter);
}

UsbIds LinuxUsbIdentity::Resolve(const std::string& drive) {
    const auto found = Lookup(drive);
    // A drive that does not call itself removable is never looked at, even
    // when it sits on USB.
    if (!found || found->type != DriveType::Removable) return {};
    switch (found->backing) {
    case LinuxDrive::Backing::SimVolume: return m_simResolver ? m_simResolver(*found) : UsbIds{};
    case LinuxDrive::Backing::BlockDevice:
        if (const auto usb = UdevUsbLookup::Find(found->major, found->minor)) return usb->ids;
        return {};
    case LinuxDrive::Backing::RootFilesystem: break;
    }
    return {};
}

} // namespace kfw
