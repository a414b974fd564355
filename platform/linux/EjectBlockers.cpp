/*
 * Lists what would keep a mount point busy by reading the process filesystem under the given root.
 * It first checks for mounts nested below it in this process's mountinfo, then for each numeric
 * process directory looks at its cwd, root, open descriptors and mapped files. Every path found is
 * tested with IsBelow. Unreadable entries, such as those of other users' processes, give an empty
 * path or an empty listing and are skipped rather than failing the search.
 */
#include "platform/linux/EjectBlockers.h"

#include "platform/linux/MountTable.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kfw {
namespace fs = std::filesystem;

namespace {

bool IsNumber(const std::string& s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// A file removed while open still holds its volume; the kernel marks it.
std::string WithoutDeletedMark(std::string path) {
    const std::string mark = " (deleted)";
    if (path.size() > mark.size() && path.compare(path.size() - mark.size(), mark.size(), mark) == 0)
        path.resize(path.size() - mark.size());
    return path;
}

std::string ReadLinkOrEmpty(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    // An empty string is never below a mount point, so an unreadable link counts as nothing.
    return ec ? std::string() : WithoutDeletedMark(target.string());
}

} // namespace

// The pid is kept as text to compare with directory names; 0 or a negative pid becomes empty,
// which no numeric name matches.
EjectBlockers::EjectBlockers(std::string procRoot, int ignoredPid)
    : m_procRoot(std::move(procRoot)), m_ignoredPid(ignoredPid > 0 ? std::to_string(ignoredPid) : std::string()) {}

bool EjectBlockers::IsBelow(const std::string& path, const std::string& mountPoint) {
    if (mountPoint.empty())
        return false;
    if (mountPoint == "/")
        return !path.empty() && path[0] == '/';
    // The match must end at a component boundary: "/media/x/a" is below "/media/x", but
    // "/media/xy" is not.
    if (path.compare(0, mountPoint.size(), mountPoint) != 0)
        return false;
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

std::vector<MountEntry> EjectBlockers::ReadMounts() const {
    return MountTable::Read((fs::path(m_procRoot) / "self" / "mountinfo").string());
}

std::vector<std::string> EjectBlockers::Find(const std::string& mountPoint) const {
    std::vector<std::string> holders;
    for (const MountEntry& mount : ReadMounts()) {
        // The mount itself is skipped; only mounts stacked inside it count.
        if (mount.mountPoint != mountPoint && IsBelow(mount.mountPoint, mountPoint))
            holders.push_back("mount: " + mount.mountPoint);
    }

    std::error_code ec;
    for (const auto& process : fs::directory_iterator(m_procRoot, ec)) {
        const std::string pid = process.path().filename().string();
        if (!IsNumber(pid) || pid == m_ignoredPid)
            continue;
        auto note = [&](const std::string& path) {
            if (IsBelow(path, mountPoint))
                holders.push_back("pid " + pid + ": " + path);
        };
        note(ReadLinkOrEmpty(process.path() / "cwd"));
        note(ReadLinkOrEmpty(process.path() / "root"));
        std::error_code fdError;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) note(ReadLinkOrEmpty(fd.path()));
        // Mapped files: the path is the sixth field and may contain blanks.
        std::ifstream maps(process.path() / "maps");
        std::string line;
        while (std::getline(maps, line)) {
            // Lines without a path, such as anonymous or "[heap]" mappings, have no slash;
            // otherwise the path runs from the first slash to the end of the line.
            const size_t slash = line.find('/');
            if (slash == std::string::npos)
                continue;
            note(WithoutDeletedMark(line.substr(slash)));
        }
    }
    return holders;
}

} // namespace kfw
