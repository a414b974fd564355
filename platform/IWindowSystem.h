#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kfw {

// The desktop's top-level windows, as far as the system needs them: to find a
// window by its title and ask it to quit.
class IWindowSystem {
public:
    virtual ~IWindowSystem() = default;

    struct Window {
        uint64_t id = 0;
        std::string title;
    };

    // Top-level windows in the desktop's order.
    virtual std::vector<Window> TopLevelWindows() = 0;
    virtual bool PostQuit(uint64_t windowId) = 0;
};

} // namespace kfw
