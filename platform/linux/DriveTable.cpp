/*
 * Maps drive letters to mount points by merging the drives of several sources behind a fixed C:
 * for the root, and caches the merged list. Each public query takes the mutex and calls Current,
 * which compares every source's change count with the one seen at the last build and rebuilds
 * through Build when any differ. Build also records which source won each letter, so DrivesOf
 * reads m_origin only for the cache that Current has just returned.
 */
#include "platform/linux/DriveTable.h"

#include "platform/linux/DosPath.h"

#include <algorithm>
#include <cctype>

namespace kfw {

DriveTable::DriveTable(std::vector<IDriveSource*> sources)
    : m_sources(std::move(sources)), m_seenChanges(m_sources.size(), 0) {}

LinuxDrive DriveTable::RootDrive() {
    LinuxDrive root;
    root.letter = 'C';
    root.mountPoint.assign(1, '/');
    root.type = DriveType::Fixed;
    return root;
}

const std::vector<LinuxDrive>& DriveTable::Current() const {
    // The first call has no cache and always builds, even when every source reports zero changes.
    bool stale = !m_cache;
    for (size_t i = 0; i < m_sources.size(); ++i) {
        // Every source is asked, so the counts are those of the rebuild that
        // follows.
        const uint64_t changes = m_sources[i] != nullptr ? m_sources[i]->ChangeCount() : 0;
        if (changes != m_seenChanges[i]) {
            m_seenChanges[i] = changes;
            stale = true;
        }
    }
    if (stale) {
        m_cache = Build();
    }
    return *m_cache;
}

std::vector<LinuxDrive> DriveTable::Drives() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy is returned because a later call may rebuild and replace the cached vector.
    return Current();
}

std::vector<LinuxDrive> DriveTable::DrivesOf(const IDriveSource& source) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<LinuxDrive> drives;
    for (const LinuxDrive& drive : Current()) {
        if (m_origin[drive.letter - 'A'] == &source) {
            drives.push_back(drive);
        }
    }
    return drives;
}

std::vector<LinuxDrive> DriveTable::Build() const {
    m_origin.fill(nullptr);
    std::vector<LinuxDrive> drives{RootDrive()};
    // C: is reserved before any source is read, so a source's claim of C is dropped and C stays
    // the root.
    uint32_t taken = 1u << ('C' - 'A');
    for (IDriveSource* source : m_sources) {
        if (source == nullptr) {
            continue;
        }
        for (LinuxDrive& drive : source->Drives()) {
            const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive.letter)));
            // A: and B: are floppy letters nobody hands out here.
            if (letter < 'C' || letter > 'Z' || drive.mountPoint.empty()) {
                continue;
            }
            const uint32_t bit = 1u << (letter - 'A');
            if (taken & bit) {
                continue;
            }
            taken |= bit;
            m_origin[letter - 'A'] = source;
            drive.letter = letter;
            drives.push_back(std::move(drive));
        }
    }
    // C: is the lowest letter admitted, so sorting by letter puts the root first.
    std::sort(drives.begin(), drives.end(),
              [](const LinuxDrive& a, const LinuxDrive& b) { return a.letter < b.letter; });
    return drives;
}

uint32_t DriveTable::GetLogicalDrives() const {
    uint32_t mask = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const LinuxDrive& drive : Current()) {
        // Drives C and E, for example, set bits 2 and 4, giving 0x14.
        mask |= 1u << (drive.letter - 'A');
    }
    return mask;
}

std::optional<LinuxDrive> DriveTable::Find(char letter) const {
    const char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    // C: is answered without the lock or the sources, since RootDrive is fixed.
    if (wanted == 'C') {
        return RootDrive();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const LinuxDrive& drive : Current()) {
        if (drive.letter == wanted) {
            return drive;
        }
    }
    return std::nullopt;
}

std::optional<std::string> DriveTable::ToUnixPath(const std::string& dosPath) const {
    const std::optional<DosPath> path = DosPath::Parse(dosPath);
    if (!path) {
        return std::nullopt;
    }
    const std::optional<LinuxDrive> drive = Find(path->Drive());
    if (!drive) {
        return std::nullopt;
    }
    return path->ToUnix(drive->mountPoint);
}

} // namespace kfw
