#include "platform/linux/LinuxVolumeControl.h"

#include <cctype>

namespace kfw {

LinuxVolumeControl::LinuxVolumeControl(DriveLookup lookup) : m_lookup(std::move(lookup)) {}

std::optional<LinuxDrive> LinuxVolumeControl::Lookup(const std::string& drive) const {
    // "E:" or "E:\"; only the letter counts.
    if (drive.size() < 2 || drive[1] != ':' || !m_lookup)
        return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
    if (letter < 'A' || letter > 'Z')
        return std::nullopt;
    return m_lookup(letter);
}

std::unique_ptr<IVolumeHandle> LinuxVolumeControl::Open(const std::string& drive) {
    const auto found = Lookup(drive);
    // The system's own root has no backend: it is never released.
    if (!found || !found->backend)
        return nullptr;
    return found->backend->OpenVolume();
}

bool LinuxVolumeControl::Eject(const std::string& drive) {
    const auto found = Lookup(drive);
    // A letter that is gone has no removable root either: nothing to remove.
    if (!found || found->type != DriveType::Removable || !found->backend)
        return true;
    return found->backend->Eject();
}

} // namespace kfw
