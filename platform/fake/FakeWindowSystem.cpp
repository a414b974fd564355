/*
 * Enumeration returns either the fixed window list or the windowsAt hook's result, counting every
 * call; quit requests are recorded by window id and always report success.
 */
#include "platform/fake/FakeWindowSystem.h"

namespace kfw {

std::vector<IWindowSystem::Window> FakeWindowSystem::TopLevelWindows() {
    std::function<std::vector<Window>()> hook;
    {
        std::lock_guard lock(mutex_);
        ++enumerations_;
        // The hook is copied under the lock and called after its release, so it may call
        // SetWindows or other members without deadlocking.
        if (!windowsAt)
            return windows_;
        hook = windowsAt;
    }
    return hook();
}

bool FakeWindowSystem::PostQuit(uint64_t windowId) {
    std::lock_guard lock(mutex_);
    quits_.push_back(windowId);
    return true;
}

void FakeWindowSystem::SetWindows(std::vector<Window> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
}

std::vector<uint64_t> FakeWindowSystem::QuitRequests() const {
    std::lock_guard lock(mutex_);
    return quits_;
}

int FakeWindowSystem::Enumerations() const {
    std::lock_guard lock(mutex_);
    return enumerations_;
}

} // namespace kfw
