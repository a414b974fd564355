#pragma once
#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace kfw::kernellane {

// Counts the files that appear below `<volume>/System/Update` (at any depth)
// while the updater copies, from inotify events of the host side's mount, so
// that the cable can be pulled at a chosen file.
class UpdateFileCounter {
public:
    explicit UpdateFileCounter(std::string volumeRoot);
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

private:
    void Add(const std::string& relative, int depth);
    void Found(const std::string& relative, bool isDirectory, int depth);
    void Drain();

    struct Watch {
        int wd;
        std::string relative;
        int depth; // 0 the volume, 1 System, 2 and more the update folder and below
    };
    std::string m_root;
    int m_fd = -1;
    std::vector<Watch> m_watches;
    std::set<std::string> m_files;
};

} // namespace kfw::kernellane
