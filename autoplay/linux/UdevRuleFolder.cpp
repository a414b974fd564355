/*
 * Keeps udev rule files in one folder, with each path made from the folder, a slash and the file
 * name. Write creates the folder if it is missing, then writes the text to a sibling ".tmp" file,
 * flushes it to disk and renames it over the target. A reader therefore sees either the old file
 * or the whole new one. Remove and Read work on the same paths.
 */
#include "autoplay/linux/UdevRuleFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

UdevRuleFolder::UdevRuleFolder(std::string folder) : m_folder(std::move(folder)) {}

bool UdevRuleFolder::Write(const std::string& fileName, const std::string& text) {
    // udevd creates /run/udev/rules.d only when something asks for it.
    if (mkdir(m_folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return false;
    }
    const std::string path = m_folder + "/" + fileName;
    // udev reads only names ending in ".rules", so the half-written file is
    // never taken for a rule.
    const std::string temporary = path + ".tmp";
    // O_NOFOLLOW makes open fail when the temporary name is a symbolic link. O_TRUNC drops
    // whatever an earlier failed attempt left there.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return false;
    }
    // fchmod gives 0644 whatever the process umask is, which the mode passed to open cannot do.
    bool ok = fchmod(fd, 0644) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A write interrupted by a signal is tried again; any other negative or zero count ends
        // the loop with ok false.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    // fsync and close run even after a failed write, so the descriptor is always closed, and the
    // data is on disk before the rename makes it visible.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool UdevRuleFolder::Remove(const std::string& fileName) {
    const std::string path = m_folder + "/" + fileName;
    // A file that is already gone counts as removed, so removing twice still succeeds.
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::optional<std::string> UdevRuleFolder::Read(const std::string& fileName) {
    std::ifstream file(m_folder + "/" + fileName, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
