#pragma once
#include "platform/IClock.h"
#include "platform/INamedMutexFactory.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kfw {

// Named mutexes in memory. A name exists while a handle of it is alive, or
// while "another process" holds it: forever, or until a moment of the given
// clock. Creation can be made to fail. Every Create is recorded.
class FakeNamedMutexFactory : public INamedMutexFactory {
public:
    struct Call {
        std::string name;
        uint64_t atMs = 0;    // clock time of the call (0 without a clock)
        bool created = false; // a handle came back
        bool alreadyExisted = false;
    };

    // `clock` (may be null) times the holds of other processes.
    explicit FakeNamedMutexFactory(IClock* clock = nullptr);

    NamedMutexResult Create(const std::string& name) override;

    // Another process holds `name` until the clock reaches `untilMs`.
    void HoldElsewhereUntil(const std::string& name, uint64_t untilMs);
    // Another process holds `name` until ReleaseElsewhere.
    void HoldElsewhere(const std::string& name);
    void ReleaseElsewhere(const std::string& name);
    // Creating `name` fails without a handle and without "already existed".
    void FailCreation(const std::string& name, bool fail = true);

    // Whether the name exists now (a live handle or a hold elsewhere).
    bool IsHeld(const std::string& name);
    std::vector<Call> Calls() const;
    size_t CallCount(const std::string& name) const;

private:
    struct State {
        std::mutex mutex;
        std::map<std::string, int> openHandles;
    };
    class Handle;

    IClock* m_clock;
    std::shared_ptr<State> m_state;
    std::map<std::string, uint64_t> m_heldElsewhereUntil; // guarded by m_state->mutex
    std::set<std::string> m_failing;
    std::vector<Call> m_calls;
};

} // namespace kfw
