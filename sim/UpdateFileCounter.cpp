/*
 * Counts the files under the volume's System/Update folder with inotify, adding watches level by
 * level: on the root for System, on System for Update, then on every folder below it. Add scans
 * each newly watched folder, so entries that already exist count too. Found decides whether a name
 * gets a watch, is counted or is ignored. Drain feeds queued events into Found, and WaitFor
 * alternates Drain and poll. Files are kept as a set of relative paths, so a path seen twice
 * counts once, and deletions are never subtracted.
 */
#include "sim/UpdateFileCounter.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;

namespace kfw::sim {

UpdateFileCounter::UpdateFileCounter(std::string volumeRoot)
    : m_root([root = std::move(volumeRoot)] { return root; }) {}

UpdateFileCounter::UpdateFileCounter(std::function<std::string()> volumeRoot) : m_root(std::move(volumeRoot)) {}

UpdateFileCounter::~UpdateFileCounter() {
    if (m_fd >= 0)
        close(m_fd);
}

bool UpdateFileCounter::Start() {
    m_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_fd < 0)
        return false;
    Add("", 0);
    // The root's watch is the first one added, so an empty list means the root itself could not be
    // watched.
    return !m_watches.empty();
}

void UpdateFileCounter::Add(const std::string& relative, int depth) {
    const std::string root = m_root();
    const std::string path = relative.empty() ? root : root + "/" + relative;
    // IN_ONLYDIR makes the call fail for a path that is not a directory. Only created and moved-in
    // names are reported.
    const int wd = inotify_add_watch(m_fd, path.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    if (wd < 0)
        return;
    // inotify returns the same descriptor for a folder that is already watched, so the old entry
    // is replaced rather than duplicated.
    std::erase_if(m_watches, [wd](const Watch& w) { return w.wd == wd; });
    m_watches.push_back(Watch{wd, relative, depth});
    // Entries made before the watch existed are never reported.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path, ec)) {
        const std::string name = entry.path().filename();
        Found(relative.empty() ? name : relative + "/" + name, entry.is_directory(ec), depth);
    }
}

void UpdateFileCounter::Found(const std::string& relative, bool isDirectory, int depth) {
    const std::string name = fs::path(relative).filename();
    // Names other than System at the root, or other than Update inside System, are ignored, and so
    // are files there.
    if (depth == 0) {
        if (isDirectory && name == "System")
            Add(relative, 1);
    } else if (depth == 1) {
        if (isDirectory && name == "Update")
            Add(relative, 2);
    } else if (isDirectory) {
        Add(relative, depth + 1);
    } else {
        m_files.insert(relative);
    }
}

void UpdateFileCounter::Drain() {
    // The alignment makes casting the bytes to inotify_event valid.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t got = read(m_fd, buffer, sizeof buffer);
        // The descriptor is nonblocking, so an empty queue returns -1 and ends the drain.
        if (got <= 0)
            return;
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Records have a variable length: the header plus len bytes of name.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0)
                continue;
            const auto watch =
                std::find_if(m_watches.begin(), m_watches.end(), [event](const Watch& w) { return w.wd == event->wd; });
            if (watch == m_watches.end())
                continue;
            // The entry is copied because Found may call Add, which erases and appends watches and
            // invalidates the iterator.
            const Watch w = *watch;
            const std::string name = event->name;
            Found(w.relative.empty() ? name : w.relative + "/" + name, (event->mask & IN_ISDIR) != 0, w.depth);
        }
    }
}

bool UpdateFileCounter::WaitFor(size_t count, int guardMs) {
    // The guard uses real time from steady_clock, not the simulated clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    for (;;) {
        Drain();
        if (m_files.size() >= count)
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        // The result of poll is not checked; the next pass drains and compares the count again.
        poll(&p, 1, static_cast<int>(left.count()));
    }
}

} // namespace kfw::sim
