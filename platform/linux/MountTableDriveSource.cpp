/*
 * Builds the drive list from mountinfo. Volumes filters and orders the mounts, and Drives gives
 * each one a letter kept across calls in m_letters under the mutex, a type from sysfs and a
 * BlockDeviceBackend that shares one environment. The constructor keeps mountinfo open when it is
 * on procfs, so MayHaveChanged can ask the kernel instead of rereading.
 */
#include "platform/linux/MountTableDriveSource.h"

#include "platform/linux/BlockDeviceBackend.h"
#include "platform/linux/MountTable.h"
#include "platform/linux/SysfsTopology.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <set>

namespace kfw {

namespace {

// Filesystems that never hold a user's volume even when a block device is
// behind them: read-only package images.
constexpr std::array<std::string_view, 3> kImageFilesystems{"squashfs", "erofs", "cramfs"};

// Device and mount point together, e.g. "8:17 /media/usb": the same device remounted elsewhere is
// a new volume and gets a new letter.
std::string Key(const MountEntry& entry) {
    return std::to_string(entry.major) + ":" + std::to_string(entry.minor) + " " + entry.mountPoint;
}

// Everything as the system default except the place sysfs is read from.
std::shared_ptr<const BlockDeviceEnvironment> SystemWithSysfs(std::string sysfsRoot) {
    BlockDeviceEnvironment environment = BlockDeviceEnvironment::System();
    environment.sysfsRoot = std::move(sysfsRoot);
    return std::make_shared<const BlockDeviceEnvironment>(std::move(environment));
}

} // namespace

MountTableDriveSource::MountTableDriveSource(std::string mountInfoPath, std::string sysfsRoot)
    : MountTableDriveSource(std::move(mountInfoPath), SystemWithSysfs(std::move(sysfsRoot))) {}

MountTableDriveSource::MountTableDriveSource(std::string mountInfoPath,
                                             std::shared_ptr<const BlockDeviceEnvironment> environment)
    : m_mountInfoPath(std::move(mountInfoPath)), m_environment(std::move(environment)) {
    UniqueFd notice(open(m_mountInfoPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct statfs info {};
    // Only procfs raises the mount-change notice. Any other file is not kept, and MayHaveChanged
    // then always reports true.
    if (notice.Valid() && fstatfs(notice.Get(), &info) == 0 && info.f_type == PROC_SUPER_MAGIC) {
        m_notice = std::move(notice);
    }
}

bool MountTableDriveSource::MayHaveChanged() {
    if (!m_notice.Valid()) {
        return true;
    }
    // The poll itself takes the notice: the next one reports only a newer change.
    pollfd watch{m_notice.Get(), POLLPRI, 0};
    // A failed poll cannot rule out a change, so it counts as one.
    if (poll(&watch, 1, 0) < 0) {
        return true;
    }
    return (watch.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0;
}

DriveType MountTableDriveSource::TypeFromSysfs(const std::string& sysfsRoot, uint32_t major, uint32_t minor) {
    const SysfsTopology topology(sysfsRoot);
    const std::optional<SysfsDisk> disk = topology.Describe(major, minor);
    if (!disk) {
        // The mount outlived its disk: vfat keeps a mount of an unplugged
        // recorder until someone unmounts it.
        return topology.ListsBlockDevices() ? DriveType::NoRootDir : DriveType::Fixed;
    }
    // A USB device anywhere above the disk makes it a drive the user can
    // unplug, whatever the disk itself reports.
    return disk->removableMedium || disk->usb ? DriveType::Removable : DriveType::Fixed;
}

std::vector<MountEntry> MountTableDriveSource::Volumes() const {
    std::vector<MountEntry> volumes;
    std::set<std::pair<uint32_t, uint32_t>> seenDevices;
    for (MountEntry& entry : MountTable::Read(m_mountInfoPath)) {
        const auto device = std::make_pair(entry.major, entry.minor);
        // The root filesystem's device is recorded so that its later mounts in file order get no
        // letter; the root itself never gets one.
        if (entry.mountPoint == "/") {
            seenDevices.insert(device);
            continue;
        }
        // Mounts skipped here claim no device, so a bind mount of a folder listed before the
        // device's whole-volume mount does not hide it.
        if (entry.major == 0 || entry.root != "/" ||
            std::find(kImageFilesystems.begin(), kImageFilesystems.end(), entry.fsType) != kImageFilesystems.end()) {
            continue;
        }
        if (!seenDevices.insert(device).second) {
            continue;
        }
        volumes.push_back(std::move(entry));
    }
    // Byte-wise mount-point order decides which new volume gets the lower letter: "/media/a" comes
    // before "/media/b".
    std::sort(volumes.begin(), volumes.end(),
              [](const MountEntry& a, const MountEntry& b) { return a.mountPoint < b.mountPoint; });
    return volumes;
}

std::vector<LinuxDrive> MountTableDriveSource::Drives() {
    // The mount table is read before the mutex is taken, so the file is never read under the lock.
    const std::vector<MountEntry> volumes = Volumes();
    std::lock_guard<std::mutex> lock(m_mutex);

    // Letters of volumes that are gone are dropped first, which frees them for this call's new
    // volumes.
    std::map<std::string, char> kept;
    for (const MountEntry& volume : volumes) {
        const auto known = m_letters.find(Key(volume));
        if (known != m_letters.end()) {
            kept.insert(*known);
        }
    }
    m_letters = std::move(kept);

    std::vector<LinuxDrive> drives;
    for (const MountEntry& volume : volumes) {
        const std::string key = Key(volume);
        auto assigned = m_letters.find(key);
        if (assigned == m_letters.end()) {
            char free = 0;
            // Example: with E: kept by "/media/b" and new volumes "/media/a" and "/media/c",
            // "/media/a" takes D: and "/media/c" takes F:.
            for (char letter = 'D'; letter <= 'Z' && free == 0; ++letter) {
                const bool used = std::any_of(m_letters.begin(), m_letters.end(),
                                              [letter](const auto& pair) { return pair.second == letter; });
                if (!used) {
                    free = letter;
                }
            }
            if (free == 0) {
                // A volume left without a letter gets no entry in m_letters and no drive in this
                // list, so it is tried again on the next call.
                continue; // more volumes than letters
            }
            assigned = m_letters.emplace(key, free).first;
        }
        LinuxDrive drive;
        drive.letter = assigned->second;
        drive.mountPoint = volume.mountPoint;
        // The type is looked up again on every call, while the letter carries over.
        drive.type = TypeFromSysfs(m_environment->sysfsRoot, volume.major, volume.minor);
        drive.backend =
            std::make_shared<BlockDeviceBackend>(volume.major, volume.minor, volume.mountPoint, m_environment);
        drives.push_back(std::move(drive));
    }
    return drives;
}

} // namespace kfw
