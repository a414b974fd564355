#include "platform/linux/BlockMedium.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace kfw {

namespace {

bool ReadFirstWord(const std::string& path, std::string& word) {
    std::ifstream file(path);
    return static_cast<bool>(file >> word);
}

// "MAJ:MIN" of a sysfs `dev` attribute.
bool ParseDevNumber(const std::string& text, dev_t& number) {
    unsigned major = 0;
    unsigned minor = 0;
    char colon = 0;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%u%c%u%c", &major, &colon, &minor, &extra) != 3 || colon != ':') {
        return false;
    }
    number = makedev(major, minor);
    return true;
}

} // namespace

BlockMedium::BlockMedium(std::string sysfsRoot, std::string devRoot)
    : m_sysfsRoot(std::move(sysfsRoot)), m_devRoot(std::move(devRoot)) {}

std::string BlockMedium::Entry(uint32_t major, uint32_t minor) const {
    return m_sysfsRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
}

bool BlockMedium::KnowsDevices() const {
    struct stat info {};
    return stat((m_sysfsRoot + "/dev/block").c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool BlockMedium::Exists(uint32_t major, uint32_t minor) const {
    const std::string entry = Entry(major, minor);
    struct stat info {};
    if (stat(entry.c_str(), &info) != 0) {
        return !KnowsDevices();
    }
    // Unplugged, the disk's SCSI device leaves the running state at once,
    // while its sysfs folder stays a while longer: a copy that failed at that
    // moment must already see the device as gone. A partition's device is
    // its disk's.
    const std::string disk = stat((entry + "/partition").c_str(), &info) == 0 ? entry + "/.." : entry;
    std::ifstream stateFile(disk + "/device/state");
    std::string state;
    if (!(stateFile >> state)) {
        return true; // no SCSI device behind it (or none readable): take its folder's word
    }
    return state == "running" || state == "blocked" || state == "created" || state == "quiesce";
}

void BlockMedium::OpenWholeDisk(const std::string& entry) const {
    // A partition's folder lies inside its disk's.
    struct stat info {};
    const std::string disk = stat((entry + "/partition").c_str(), &info) == 0 ? entry + "/.." : entry;
    const int fd = OpenNode(disk, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        close(fd);
    }
}

int BlockMedium::OpenNode(const std::string& entry, int flags) const {
    std::string devName;
    std::string devNumber;
    dev_t number = 0;
    std::ifstream uevent(entry + "/uevent");
    for (std::string line; std::getline(uevent, line);) {
        if (line.rfind("DEVNAME=", 0) == 0) {
            devName = line.substr(8);
        }
    }
    if (devName.empty() || devName.find("..") != std::string::npos || !ReadFirstWord(entry + "/dev", devNumber) ||
        !ParseDevNumber(devNumber, number)) {
        return -1;
    }
    // Only the block device sysfs names is opened, never whatever else
    // may sit at that path.
    const std::string node = m_devRoot + "/" + devName;
    struct stat info {};
    if (stat(node.c_str(), &info) != 0 || !S_ISBLK(info.st_mode) || info.st_rdev != number) {
        return -1;
    }
    return open(node.c_str(), flags);
}

bool BlockMedium::Answers(uint32_t major, uint32_t minor) const {
    if (!KnowsDevices()) {
        return true;
    }
    // Blocking open: a removable disk whose medium is gone refuses it.
    const int fd = OpenNode(Entry(major, minor), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    // 4 KiB at offset 0 suits every logical block size direct I/O may ask
    // to be aligned to.
    constexpr size_t kBlock = 4096;
    void* buffer = std::aligned_alloc(kBlock, kBlock);
    ssize_t count = -1;
    if (buffer != nullptr) {
        do {
            count = pread(fd, buffer, kBlock, 0);
        } while (count < 0 && errno == EINTR);
    }
    std::free(buffer);
    close(fd);
    return count > 0;
}

BlockMedium::State BlockMedium::Probe(uint32_t major, uint32_t minor) const {
    if (!KnowsDevices()) {
        return State::Present;
    }
    const std::string entry = Entry(major, minor);
    struct stat info {};
    if (stat(entry.c_str(), &info) != 0) {
        return State::Gone;
    }
    OpenWholeDisk(entry);
    // The revalidation may have dropped the partition altogether.
    if (stat(entry.c_str(), &info) != 0) {
        return State::Gone;
    }
    std::string sectors;
    if (ReadFirstWord(entry + "/size", sectors) && sectors == "0") {
        return State::NoMedium;
    }
    return State::Present;
}

} // namespace kfw
