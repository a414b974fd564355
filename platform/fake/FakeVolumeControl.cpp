/*
 * Simulates opening, locking and ejecting volumes against a shared FakeClock, logging each action
 * as a line named by the drive's upper-cased letter and a colon. Open returns a Handle that keeps
 * a reference to its owner; it logs lock, unlock and close through it and lowers the open-handle
 * count when destroyed, so the control must outlive its handles. Settings are read under the
 * mutex, while clock advances and the eject hook run outside it.
 */
#include "platform/fake/FakeVolumeControl.h"

#include "platform/fake/FakeClock.h"

#include <cctype>

namespace kfw {

namespace {

char Letter(const std::string& drive) {
    return drive.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
}

// Normalises the drive for the log, so "e:\" is logged as "E:".
std::string Name(const std::string& drive) { return std::string(1, Letter(drive)) + ":"; }

} // namespace

class FakeVolumeControl::Handle : public IVolumeHandle {
public:
    Handle(FakeVolumeControl& owner, std::string name) : m_owner(owner), m_name(std::move(name)) {}
    ~Handle() override {
        // Note takes the mutex itself, so the close line is logged before the counter's lock is
        // taken rather than while holding it.
        m_owner.Note("close " + m_name);
        std::lock_guard<std::mutex> lock(m_owner.m_mutex);
        --m_owner.m_openHandles;
    }

    bool Lock() override {
        uint64_t busyUntil = 0;
        {
            std::lock_guard<std::mutex> lock(m_owner.m_mutex);
            busyUntil = m_owner.m_busyUntilMs;
        }
        // A lock is granted once the tick count reaches the busy time: with busy-until 500 it is
        // refused at 499 and granted at 500, and with the default 0 every lock is granted.
        const bool locked = m_owner.m_clock.TickCount() >= busyUntil;
        m_owner.Note("lock " + m_name + (locked ? "" : " refused"));
        return locked;
    }

    bool Unlock() override {
        // Unlocking only logs, and always reports success.
        m_owner.Note("unlock " + m_name);
        return true;
    }

private:
    FakeVolumeControl& m_owner;
    std::string m_name;
};

FakeVolumeControl::FakeVolumeControl(FakeClock& clock) : m_clock(clock) {}

void FakeVolumeControl::Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.push_back(line);
}

std::unique_ptr<IVolumeHandle> FakeVolumeControl::Open(const std::string& drive) {
    uint32_t delay = 0;
    bool fails = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        delay = m_openDelayMs;
        fails = m_unopenable.count(Letter(drive)) != 0;
    }
    // The delay is applied before the failure check, so even a failing open costs virtual time.
    if (delay != 0)
        m_clock.Advance(delay);
    if (fails) {
        Note("open " + Name(drive) + " failed");
        return nullptr;
    }
    Note("open " + Name(drive));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_openHandles;
        // The first successful open consumes SetBusyFor and overwrites any SetBusyUntil deadline:
        // busy-for 300 with the clock at 1000 after the open's delay refuses locks until 1300, and
        // later opens leave that deadline alone.
        if (m_busyForMs != 0) {
            m_busyUntilMs = m_clock.TickCount() + m_busyForMs;
            m_busyForMs = 0;
        }
    }
    return std::make_unique<Handle>(*this, Name(drive));
}

bool FakeVolumeControl::Eject(const std::string& drive) {
    EjectHook hook;
    bool accepted = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        accepted = m_ejectResult;
        hook = m_ejectHook;
    }
    // A refused eject is logged but skips the hook; the hook runs outside the mutex, so it may
    // call back into this object.
    Note("eject " + Name(drive) + (accepted ? "" : " refused"));
    if (accepted && hook)
        hook(drive);
    return accepted;
}

void FakeVolumeControl::SetUnopenable(const std::string& drive) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unopenable.insert(Letter(drive));
}

void FakeVolumeControl::SetOpenDelay(uint32_t milliseconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openDelayMs = milliseconds;
}

// This absolute deadline is replaced if a later open consumes a SetBusyFor value.
void FakeVolumeControl::SetBusyUntil(uint64_t untilMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_busyUntilMs = untilMs;
}

void FakeVolumeControl::SetBusyFor(uint64_t milliseconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_busyForMs = milliseconds;
}

void FakeVolumeControl::SetEjectResult(bool accepted) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ejectResult = accepted;
}

void FakeVolumeControl::SetEjectHook(EjectHook hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ejectHook = std::move(hook);
}

std::vector<std::string> FakeVolumeControl::Log() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

size_t FakeVolumeControl::Count(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t count = 0;
    // A starts-with test: an empty prefix counts every line.
    for (const std::string& line : m_log)
        if (line.rfind(prefix, 0) == 0)
            ++count;
    return count;
}

int FakeVolumeControl::OpenHandles() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openHandles;
}

} // namespace kfw
