#pragma once
#include <cstdint>

namespace kfw {

// Every wait and every time measurement of the system goes through here, so
// that tests run on a virtual clock and demos can scale time.
class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds since an arbitrary start, monotonic.
    virtual uint64_t TickCount() = 0;
    virtual void Sleep(uint32_t milliseconds) = 0;
};

} // namespace kfw
