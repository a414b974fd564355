#pragma once
#include "platform/IWindowSystem.h"

#include <functional>
#include <mutex>
#include <vector>

namespace kfw {

// A desktop whose windows a test sets, possibly changing with (virtual) time
// through the `windowsAt` hook; records every quit request.
class FakeWindowSystem : public IWindowSystem {
public:
    std::vector<Window> TopLevelWindows() override;
    bool PostQuit(uint64_t windowId) override;

    void SetWindows(std::vector<Window> windows);
    // Called on every enumeration instead of the fixed list when set.
    std::function<std::vector<Window>()> windowsAt;

    std::vector<uint64_t> QuitRequests() const;
    int Enumerations() const;

private:
    mutable std::mutex mutex_;
    std::vector<Window> windows_;
    std::vector<uint64_t> quits_;
    int enumerations_ = 0;
};

} // namespace kfw
