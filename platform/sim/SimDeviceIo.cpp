/*
 * Maps a "\\.\X:" device path to the drive with that letter in the injected drive source, and
 * opens a SCSI handle through that drive's backend.
 */
#include "platform/sim/SimDeviceIo.h"

#include <cctype>

namespace kfw {

SimDeviceIo::SimDeviceIo(IDriveSource& drives) : m_drives(drives) {}

std::unique_ptr<IDeviceHandle> SimDeviceIo::Open(const std::string& devicePath) {
    // Only the exact form "\\.\X:" names a volume.
    if (devicePath.size() != 6 || devicePath.compare(0, 4, "\\\\.\\") != 0 || devicePath[5] != ':')
        return nullptr;
    // Case is folded, so "\\.\e:" and "\\.\E:" open the same drive.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(devicePath[4])));
    // The drive list is fetched anew on each Open, and the first drive with a matching letter
    // decides; one with no backend gives null.
    for (const LinuxDrive& drive : m_drives.Drives())
        if (drive.letter == letter)
            return drive.backend ? drive.backend->OpenScsi() : nullptr;
    return nullptr;
}

} // namespace kfw
