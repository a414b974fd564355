#pragma once
#include "platform/IClock.h"
#include "platform/IDeviceIo.h"
#include "platform/sim/wire/SimWire.h"
#include "sim/RecorderConfig.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kfw::sim {

// The recorder itself, without the program around it: what it answers, the
// faults it shows, its update mode and when it leaves and returns to the bus.
// The program publishes it through files and sockets; tests of the updater
// drive it in-process on their fake clock. Timed changes (the volumes' drop
// after BeginUpdate, the return after a restart or an update, the end of a
// busy time) fall due on the clock and happen in Advance(): the program calls
// it when a timer runs out, an in-process owner before every request.
// Not thread-safe: the owner serialises every call, hooks included.
class RecorderModel {
public:
    enum class State {
        Connected,    // volumes present and answering
        UpdateMode,   // after BeginUpdate: volumes withdrawn, open handles still answer
        Disconnected, // unplugged, ejected or restarting: nothing answers
    };

    // What the owner does when the recorder changes. Each may be empty.
    struct Hooks {
        // The volumes go away (`next` is UpdateMode or Disconnected) ...
        std::function<void(State from, State next, const std::string& reason)> volumesDown;
        // ... or appear (at start and after a return to the bus).
        std::function<void(State from, const std::string& reason)> volumesUp;
        // The update is applied now, before the version changes.
        std::function<void()> applyUpdate;
        // Something falls due at this tick: Advance() then.
        std::function<void(uint64_t tick)> due;
        std::function<void()> busyEnded;
    };

    struct Reply {
        ScsiOutcome outcome;
        std::vector<uint8_t> data; // in-data, at most the transfer length
        // ExecuteUpdate was taken: the owner waits this long on the clock
        // (without blocking other requests), then asks FinishExecute.
        std::optional<uint64_t> executeWaitMs;
    };

    RecorderModel(RecorderConfig config, IClock& clock);
    void SetHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    // The recorder as it is now; a change applies from the next request.
    // An applied update and a restart write back to it (version, status).
    RecorderConfig& Config() { return m_config; }
    const RecorderConfig& Config() const { return m_config; }

    // Comes onto the bus; starts the busy time. Stop leaves it for good.
    void Start();
    void Stop();
    // Carries out everything due by now on the clock.
    void Advance();

    State CurrentState() const { return m_state; }
    // Changes each time the recorder leaves the bus: a handle opened before
    // never works again.
    uint32_t Generation() const { return m_generation; }
    bool Alive(uint32_t generation) const { return m_state != State::Disconnected && generation == m_generation; }
    bool HasVolume(char letter) const;

    // A new handle of a volume: false while the volume is not present or an
    // open fault lasts.
    bool Open(char letter);
    Reply Scsi(const simwire::Request& request, uint32_t generation);
    ScsiOutcome FinishExecute(bool waited);
    std::optional<uint32_t> DiskNumber(char letter, uint32_t generation);
    bool Lock(uint32_t generation);
    bool AcceptsEject(uint32_t generation) const;
    // Leaves the bus when it accepts the ejection; false when it refuses.
    bool Eject(uint32_t generation);
    // Pulled out: leaves the bus for good.
    void Unplug();

    // What the recorder was told, for tests.
    int BegunUpdates() const { return m_begins; }
    int ExecutedUpdates() const { return m_executes; }
    int RestartRequests() const { return m_restarts; }
    const std::vector<std::vector<uint8_t>>& WrittenUpdateData() const { return m_written; }

private:
    enum class Timed { DropForUpdate, Reconnect, BusyEnds };
    struct Pending {
        uint64_t due;
        Timed what;
        uint32_t generation;
        std::string reason;
    };

    void Schedule(uint64_t delayMs, Timed what, std::string reason = {});
    void Down(State next, const std::string& reason);
    void Up(const std::string& reason);
    void ApplyUpdate();
    void StartBusy(uint32_t forMs);

    RecorderConfig m_config;
    IClock& m_clock;
    Hooks m_hooks;
    State m_state = State::Disconnected;
    uint32_t m_generation = 0;
    bool m_updateArmed = false;
    bool m_pluggedOut = false; // unplugged or ejected for good: never comes back
    bool m_busy = false;
    bool m_busyFromLockStarted = false;
    std::vector<Pending> m_pending;

    int m_begins = 0;
    int m_executes = 0;
    int m_restarts = 0;
    std::vector<std::vector<uint8_t>> m_written;
};

} // namespace kfw::sim
