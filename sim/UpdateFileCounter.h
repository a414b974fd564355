#pragma once
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace kfw::sim {

// Counts the files that appear below `<volume>/System/Update` (at any depth)
// while the updater copies, from inotify events on the volume's folder, so
// that the recorder can be unplugged at a chosen file: the virtual recorder
// for its own volumes, the kernel lane on the host side's mount.
class UpdateFileCounter {
public:
    explicit UpdateFileCounter(std::string volumeRoot);
    // A volume whose folder moves (the virtual recorder renames its volumes
    // in and out of sight): `volumeRoot` tells where it is each time a
    // folder below it is to be watched.
    explicit UpdateFileCounter(std::function<std::string()> volumeRoot);
    ~UpdateFileCounter();
    UpdateFileCounter(const UpdateFileCounter&) = delete;
    UpdateFileCounter& operator=(const UpdateFileCounter&) = delete;

    // Watches the volume; files already there count. False when the volume
    // cannot be watched.
    bool Start();
    // Blocks until `count` files were seen; false when `guardMs` of real time
    // passed first (a watchdog, not a delay).
    bool WaitFor(size_t count, int guardMs);
    size_t Seen() const { return m_files.size(); }

    // For a caller with its own poll loop: readable when files may have
    // appeared; Drain counts them without waiting.
    int Fd() const { return m_fd; }
    void Drain();

private:
    void Add(const std::string& relative, int depth);
    void Found(const std::string& relative, bool isDirectory, int depth);

    struct Watch {
        int wd;
        std::string relative;
        int depth; // 0 the volume, 1 System, 2 and more the update folder and below
    };
    std::function<std::string()> m_root;
    int m_fd = -1;
    std::vector<Watch> m_watches;
    std::set<std::string> m_files;
};

} // namespace kfw::sim
