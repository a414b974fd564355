/*
 * Simulates named mutexes in memory. Create hands out a Handle when the name is free, reports
 * "already existed" when a live handle or an unexpired outside hold covers it, and reports a
 * failure for names marked failing. Live handles are counted per name in a State shared with every
 * Handle through shared_ptr, so a handle can still drop its count after the factory is gone. Every
 * Create appends a Call, which Calls and CallCount read back under the same mutex.
 */
#include "platform/fake/FakeNamedMutexFactory.h"

#include <limits>

namespace kfw {

// Lives in this file only: a live handle keeps its name in use.
class FakeNamedMutexFactory::Handle : public INamedMutex {
public:
    Handle(std::shared_ptr<State> state, std::string name) : m_state(std::move(state)), m_name(std::move(name)) {}
    ~Handle() override {
        if (m_name.empty()) {
            return; // unnamed: never shared
        }
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // The entry is erased at zero, not left at 0, because Create and IsHeld test whether the
        // key is present, not its value; a leftover 0 would keep the name held.
        if (--m_state->openHandles[m_name] <= 0) {
            m_state->openHandles.erase(m_name);
        }
    }

private:
    std::shared_ptr<State> m_state;
    std::string m_name;
};

FakeNamedMutexFactory::FakeNamedMutexFactory(IClock* clock) : m_clock(clock), m_state(std::make_shared<State>()) {}

NamedMutexResult FakeNamedMutexFactory::Create(const std::string& name) {
    // The clock is read before locking; without a clock now is 0, so a hold until any untilMs
    // above 0 never runs out.
    const uint64_t now = m_clock != nullptr ? m_clock->TickCount() : 0;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    NamedMutexResult result;
    Call call{name, now, false, false};
    const auto elsewhere = m_heldElsewhereUntil.find(name);
    // A hold counts only while now is strictly before its end: a hold until 500 blocks at tick 499
    // but not at 500.
    const bool heldElsewhere = elsewhere != m_heldElsewhereUntil.end() && now < elsewhere->second;
    // Failure is tested first, so a failing name gets neither a handle nor alreadyExisted, even
    // while held.
    if (m_failing.count(name) != 0) {
        result.failure = "the lock place of " + name + " is unusable";
    } else if (!name.empty() && (heldElsewhere || m_state->openHandles.count(name) != 0)) {
        result.alreadyExisted = true;
    } else {
        if (!name.empty()) {
            ++m_state->openHandles[name];
        }
        result.handle = std::make_unique<Handle>(m_state, name);
    }
    call.created = result.handle != nullptr;
    call.alreadyExisted = result.alreadyExisted;
    m_calls.push_back(call);
    return result;
}

void FakeNamedMutexFactory::HoldElsewhereUntil(const std::string& name, uint64_t untilMs) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_heldElsewhereUntil[name] = untilMs;
}

void FakeNamedMutexFactory::HoldElsewhere(const std::string& name) {
    // With the largest uint64_t as the end, now < end holds for every clock reading but that one
    // value.
    HoldElsewhereUntil(name, std::numeric_limits<uint64_t>::max());
}

void FakeNamedMutexFactory::ReleaseElsewhere(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_heldElsewhereUntil.erase(name);
}

void FakeNamedMutexFactory::FailCreation(const std::string& name, bool fail) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (fail) {
        m_failing.insert(name);
    } else {
        m_failing.erase(name);
    }
}

bool FakeNamedMutexFactory::IsHeld(const std::string& name) {
    const uint64_t now = m_clock != nullptr ? m_clock->TickCount() : 0;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const auto elsewhere = m_heldElsewhereUntil.find(name);
    return m_state->openHandles.count(name) != 0 ||
           (elsewhere != m_heldElsewhereUntil.end() && now < elsewhere->second);
}

std::vector<FakeNamedMutexFactory::Call> FakeNamedMutexFactory::Calls() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_calls;
}

size_t FakeNamedMutexFactory::CallCount(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    size_t count = 0;
    for (const Call& call : m_calls) {
        count += call.name == name ? 1 : 0;
    }
    return count;
}

} // namespace kfw
