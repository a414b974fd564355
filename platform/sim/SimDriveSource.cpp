/*
 * Reads the virtual recorder's volumes folder into drives sorted by letter, and tells callers
 * whether a reread is needed. Drives arms inotify on the directory and on volumes/ before reading
 * them, checks both folders' ownership, then builds one SimVolumeBackend for each single-letter
 * entry whose ini parses and agrees with its name. MayHaveChanged drains the non-blocking inotify
 * queue and answers true on any event, and also whenever the watches are not in place. A watch
 * failure therefore costs extra rereads rather than missed changes.
 */
#include "platform/sim/SimDriveSource.h"

#include "platform/sim/SimVolumeBackend.h"
#include "platform/sim/wire/SimLayout.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kfw {

SimDriveSource::SimDriveSource(std::optional<std::string> directory, uid_t owner)
    : m_directory(std::move(directory)), m_owner(owner) {}

// An unset or empty variable gives a source with no directory, whose Drives is always empty.
SimDriveSource SimDriveSource::FromEnvironment() {
    const char* dir = std::getenv(simlayout::kDirVariable);
    if (dir == nullptr || dir[0] == '\0')
        return SimDriveSource(std::nullopt, geteuid());
    return SimDriveSource(std::string(dir), geteuid());
}

bool SimDriveSource::MayHaveChanged() {
    if (!m_directory)
        return false;
    // Before the first Drives there are no watches, so the answer stays true until Watch manages
    // to arm both.
    if (!m_inotify.Valid() || !m_watching)
        return true;
    bool changed = false;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t count = read(m_inotify.Get(), events, sizeof events);
        if (count > 0) {
            changed = true;
            continue;
        }
        // EAGAIN: the queue is empty. Anything else: no longer trustworthy.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno != EAGAIN)
            m_watching = false;
        break;
    }
    // A read error other than EAGAIN or EINTR clears m_watching, so this call and every later one
    // report a change until the next Drives rearms.
    return changed || !m_watching;
}

void SimDriveSource::Watch(const std::string& volumes) {
    // Watches are (re)armed and old notices dropped before the folders are
    // read, so a change after the read always leaves a notice; watching a
    // folder twice only renews it.
    if (!m_inotify.Valid())
        m_inotify.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!m_inotify.Valid())
        return;
    // What happened so far is seen by the read that follows.
    alignas(inotify_event) char events[4096];
    while (read(m_inotify.Get(), events, sizeof events) > 0) {}
    constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_MODIFY |
                               IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    // Both watches must succeed; when the directory is missing the first add fails, the second is
    // not tried, and m_watching stays false.
    m_watching = inotify_add_watch(m_inotify.Get(), m_directory->c_str(), kMask) >= 0 &&
                 inotify_add_watch(m_inotify.Get(), volumes.c_str(), kMask) >= 0;
}

std::vector<LinuxDrive> SimDriveSource::Drives() {
    // Cleared first, so the refusal only ever describes this call.
    m_refusal.clear();
    std::vector<LinuxDrive> drives;
    if (!m_directory)
        return drives;
    const std::string volumes = *m_directory + "/" + simlayout::kVolumesDir;
    // Watching comes before the existence check: while the directory is missing, the watch fails
    // and MayHaveChanged keeps answering true until it appears.
    Watch(volumes);
    for (const std::string* path : std::initializer_list<const std::string*>{&*m_directory, &volumes}) {
        // A missing directory just means that no recorder runs.
        if (access(path->c_str(), F_OK) != 0)
            return drives;
        // Ownership is checked for the directory and then volumes/; the first failure records its
        // reason in m_refusal and yields no drives at all.
        if (!simlayout::IsPrivateDirectory(*path, m_owner, &m_refusal))
            return drives;
    }
    DIR* dir = opendir(volumes.c_str());
    if (dir == nullptr)
        return drives;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // C: is always the root file system, so volumes start at D:.
        if (name.size() != 1 || name[0] < 'D' || name[0] > 'Z')
            continue;
        const std::string entry = volumes + "/" + name;
        std::ifstream ini(entry + "/" + simlayout::kIniName);
        if (!ini)
            continue;
        std::stringstream text;
        text << ini.rdbuf();
        const auto info = simlayout::ParseVolumeIni(text.str());
        // An ini that fails to parse, or names another letter than its folder, drops the entry, so
        // a folder "E" cannot publish F:.
        if (!info || info->letter != name[0])
            continue;
        LinuxDrive drive;
        drive.letter = info->letter;
        // The mount point, the endpoint and the ini are fixed names inside the entry folder.
        drive.mountPoint = entry + "/" + simlayout::kRootName;
        drive.type = info->type;
        SimVolumeBackend::Description volume;
        volume.entry = entry;
        volume.endpoint = entry + "/" + simlayout::kEndpointName;
        volume.usb = info->usb;
        volume.diskNumber = info->diskNumber;
        volume.capacity = info->capacity;
        drive.backend = std::make_shared<SimVolumeBackend>(std::move(volume));
        drives.push_back(std::move(drive));
    }
    closedir(dir);
    // readdir order is unspecified; sorting puts D: before E: whatever order the listing gave.
    std::sort(drives.begin(), drives.end(),
              [](const LinuxDrive& a, const LinuxDrive& b) { return a.letter < b.letter; });
    return drives;
}

} // namespace kfw
