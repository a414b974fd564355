#pragma once
#include "platform/IVolumeControl.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kfw {

class FakeClock;

// Volumes for logic tests: every drive opens unless the test says otherwise,
// an open can take virtual time, a volume can stay busy until a virtual
// moment, and an ejection answers what the test says (running a hook, e.g.
// to drop the drive from a FakeFileSystem). Every call is logged in order:
// "open E:", "open E: failed", "lock E:", "lock E: refused", "unlock E:",
// "close E:", "eject E:", "eject E: refused".
class FakeVolumeControl : public IVolumeControl {
public:
    using EjectHook = std::function<void(const std::string& drive)>;

    explicit FakeVolumeControl(FakeClock& clock);

    std::unique_ptr<IVolumeHandle> Open(const std::string& drive) override;
    bool Eject(const std::string& drive) override;

    // Opens of this drive's letter fail.
    void SetUnopenable(const std::string& drive);
    // Every open moves the clock on by this much.
    void SetOpenDelay(uint32_t milliseconds);
    // Locks are refused until the clock reaches `untilMs`.
    void SetBusyUntil(uint64_t untilMs);
    // Locks are refused for `milliseconds` from the end of the next open.
    void SetBusyFor(uint64_t milliseconds);
    void SetEjectResult(bool accepted);
    void SetEjectHook(EjectHook hook);

    std::vector<std::string> Log() const;
    // Lines of the log that start with `prefix`.
    size_t Count(const std::string& prefix) const;
    // Handles open now.
    int OpenHandles() const;

private:
    class Handle;
    void Note(const std::string& line);

    FakeClock& m_clock;
    mutable std::mutex m_mutex;
    std::set<char> m_unopenable;
    uint32_t m_openDelayMs = 0;
    uint64_t m_busyUntilMs = 0;
    uint64_t m_busyForMs = 0;
    bool m_ejectResult = true;
    EjectHook m_ejectHook;
    int m_openHandles = 0;
    std::vector<std::string> m_log;
};

} // namespace kfw
