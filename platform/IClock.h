#pragma once
#include <chrono>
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

    // A message loop cannot wait in Sleep: it must also wake for posts and
    // watched files. It blocks in the system for RealWait(ms) instead and
    // then reports the wait with Waited, so that a wait that ran its full
    // length moves this clock on exactly as Sleep(ms) would have (a scaled
    // clock adds the time it skipped, a virtual clock jumps). A real,
    // unscaled clock needs neither.
    virtual std::chrono::microseconds RealWait(uint32_t milliseconds) {
        return std::chrono::milliseconds(milliseconds);
    }
    // `ranOut`: the wait lasted its full RealWait; false when something woke
    // it early (only the real time spent has then passed).
    virtual void Waited(uint32_t milliseconds, bool ranOut) {
        static_cast<void>(milliseconds);
        static_cast<void>(ranOut);
    }
};

} // namespace kfw
