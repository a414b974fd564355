// The least a silent update of the package this build carries has to do to
// the disk, done as plainly as possible: the yardstick of
// bench/silent-update.sh.
//
//   fair_floor <work folder> <destination folder>
//
// 1. writes every contents item of the embedded package into <work folder>
//    (created; the folders of the list made once each),
// 2. copies the files in list order into <destination folder> (created)
//    with copy_file_range,
// 3. one durable flush of the destination's volume (syncfs, then fsync of
//    the folder: the device flush on vfat),
// 4. removes the work folder.
// Exit code 0, or 1 with a message when a step failed.
#include "package/CResourceData.h"
#include "package/ResourceIds.h"
#include "platform/linux/EmbeddedResources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "fair_floor: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

std::string UnixRelative(std::string path) {
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    return path;
}

// Creates the folders above `file` below `base` that are not known yet.
void MakeParents(const std::string& base, const std::string& relative, std::set<std::string>& known) {
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
        const std::string folder = base + "/" + relative.substr(0, slash);
        if (known.insert(folder).second && mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            Die("mkdir " + folder);
    }
}

void WriteAll(int fd, const uint8_t* data, size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            Die("write " + path);
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
}

void CopyAll(int in, int out, size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t moved = copy_file_range(in, nullptr, out, nullptr, size, 0);
        if (moved <= 0) {
            if (moved < 0 && errno == EINTR)
                continue;
            Die("copy_file_range " + path);
        }
        size -= static_cast<size_t>(moved);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fair_floor <work folder> <destination folder>\n");
        return 2;
    }
    const std::string work = argv[1];
    const std::string destination = argv[2];

    kfw::EmbeddedResources resources = kfw::MakePackageResources();
    const uint8_t* list = resources.Load(kResourceTypeBin, IDR_BIN_CONTENTS_LIST);
    if (list == nullptr) {
        std::fprintf(stderr, "fair_floor: the package has no contents list\n");
        return 1;
    }
    std::vector<FIRM_PATH_DEF_ENTRY> entries;
    CResourceData::ParseContentsList(list, resources.Size(kResourceTypeBin, IDR_BIN_CONTENTS_LIST), &entries);

    if (mkdir(work.c_str(), 0700) != 0)
        Die("mkdir " + work);
    if (mkdir(destination.c_str(), 0755) != 0 && errno != EEXIST)
        Die("mkdir " + destination);

    std::set<std::string> known;
    for (const FIRM_PATH_DEF_ENTRY& entry : entries) {
        const std::string relative = UnixRelative(entry.strPath);
        MakeParents(work, relative, known);
        const std::string path = work + "/" + relative;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            Die("open " + path);
        WriteAll(fd, resources.Load(kResourceTypeBin, entry.wResId), entry.dwSize, path);
        if (close(fd) != 0)
            Die("close " + path);
    }

    for (const FIRM_PATH_DEF_ENTRY& entry : entries) {
        const std::string relative = UnixRelative(entry.strPath);
        MakeParents(destination, relative, known);
        const std::string from = work + "/" + relative;
        const std::string to = destination + "/" + relative;
        const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (in < 0 || out < 0)
            Die("open " + to);
        CopyAll(in, out, entry.dwSize, to);
        close(in);
        if (close(out) != 0)
            Die("close " + to);
    }

    const int root = open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0 || syncfs(root) != 0 || fsync(root) != 0)
        Die("flush " + destination);
    close(root);

    std::error_code error;
    std::filesystem::remove_all(work, error);
    if (error) {
        errno = error.value();
        Die("remove " + work);
    }
    return 0;
}
