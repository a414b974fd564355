/*
 * Simulates one recorder as a state machine on an injected clock, with three states: Connected,
 * UpdateMode and Disconnected. A generation number rises on each move into Disconnected, so
 * handles opened before that stop answering. Scsi first checks liveness and the configured faults,
 * then takes the answer from RecorderCommandSet and applies its effect, which can arm, drop,
 * restart or run an update. Delayed changes wait in a pending list filled by Schedule and run only
 * when Advance finds their tick passed. An accepted ExecuteUpdate hands a wait time to the owner,
 * who must later call FinishExecute.
 */
#include "sim/RecorderModel.h"

#include "platform/Win32Errors.h"
#include "sim/RecorderCommandSet.h"

#include <algorithm>

namespace kfw::sim {
namespace {

constexpr uint8_t kAscInternalTargetFailure = 0x44;
// What a host adapter reports when the device did not take the command.
constexpr uint16_t kHostError = 0x07;

// Only the call kind and the OS error are set; the rest of the outcome keeps its defaults.
ScsiOutcome OsFailure(uint32_t error) {
    ScsiOutcome o;
    o.call = ScsiCall::OsError;
    o.osError = error;
    return o;
}

ScsiOutcome PlatformFailureOutcome(PlatformFailure kind) {
    ScsiOutcome o;
    switch (kind) {
    case PlatformFailure::OsError: return OsFailure(win32::kGenFailure);
    case PlatformFailure::Timeout:
        o.call = ScsiCall::Timeout;
        o.osError = win32::kTimeout;
        return o;
    case PlatformFailure::TransportError:
        o.call = ScsiCall::TransportError;
        o.hostStatus = kHostError;
        return o;
    }
    // Reached only for a value outside the enumerators; it is treated like a plain OS error.
    return OsFailure(win32::kGenFailure);
}

// Takes one from a fault count; true while the fault lasts.
bool TakeFault(uint32_t& count) {
    // A count equal to kAlways is never decremented, so that fault lasts forever. With a count of
    // 2, the calls return true, true, then false.
    if (count == 0)
        return false;
    if (count != kAlways)
        --count;
    return true;
}

ScsiOutcome HardwareError(uint32_t transferLength) {
    ScsiOutcome o =
        RecorderCommandSet::CheckCondition(RecorderCommandSet::kHardwareError, kAscInternalTargetFailure, 0);
    // The whole transfer length is the residual, so no data counts as moved.
    o.residual = transferLength;
    return o;
}

} // namespace

// The state starts as Disconnected with generation 0, so nothing opens or answers until Start.
RecorderModel::RecorderModel(RecorderConfig config, IClock& clock) : m_config(std::move(config)), m_clock(clock) {}

bool RecorderModel::HasVolume(char letter) const {
    return std::any_of(m_config.volumes.begin(), m_config.volumes.end(),
                       [letter](const VolumeConfig& v) { return v.letter == letter; });
}

// Start also undoes Stop and Unplug: it clears m_pluggedOut, otherwise Up would return at once. It
// drops timed changes left from before and starts the busy time before the volumes appear.
void RecorderModel::Start() {
    m_pending.clear();
    m_pluggedOut = false;
    m_busyFromLockStarted = false;
    if (m_config.busyMs > 0)
        StartBusy(m_config.busyMs);
    Up("start");
}

void RecorderModel::Stop() {
    // The check skips the volumesDown hook when the recorder is already off the bus.
    if (m_state != State::Disconnected)
        Down(State::Disconnected, "stop");
    m_pluggedOut = true;
    m_pending.clear();
}

void RecorderModel::Schedule(uint64_t delayMs, Timed what, std::string reason) {
    // The delay counts from now, not from whenever the owner gets to it.
    const uint64_t due = m_clock.TickCount() + delayMs;
    m_pending.push_back(Pending{due, what, m_generation, std::move(reason)});
    if (m_hooks.due)
        m_hooks.due(due);
}

// The clock is read again on each pass, and each event is taken out before it runs. An event that
// a hook schedules with a delay of zero therefore still runs within this same call.
void RecorderModel::Advance() {
    for (;;) {
        const uint64_t now = m_clock.TickCount();
        // Earliest first; among equals, the one scheduled first.
        auto next = std::min_element(m_pending.begin(), m_pending.end(),
                                     [](const Pending& a, const Pending& b) { return a.due < b.due; });
        if (next == m_pending.end() || next->due > now)
            return;
        // The event is copied because erase invalidates the iterator, and the switch still needs
        // the event.
        const Pending event = *next;
        m_pending.erase(next);
        switch (event.what) {
        case Timed::DropForUpdate:
            // A drop that was scheduled before a restart has an older generation and is ignored.
            // So is a drop whose arming was cleared by a later Up.
            if (m_state == State::Connected && m_updateArmed && event.generation == m_generation)
                Down(State::UpdateMode, "update mode");
            break;
        case Timed::Reconnect:
            // This check has no generation test; Up itself refuses when the recorder was unplugged
            // or ejected for good.
            if (m_state == State::Disconnected)
                Up(event.reason);
            break;
        case Timed::BusyEnds:
            m_busy = false;
            if (m_hooks.busyEnded)
                m_hooks.busyEnded();
            break;
        }
    }
}

void RecorderModel::Down(State next, const std::string& reason) {
    // The hook runs while m_state still holds the old state.
    if (m_hooks.volumesDown)
        m_hooks.volumesDown(m_state, next, reason);
    // Only a move into Disconnected makes old handles stale. UpdateMode keeps the generation, so
    // open handles keep answering while the volumes are gone.
    if (next == State::Disconnected && m_state != State::Disconnected)
        ++m_generation;
    m_state = next;
}

void RecorderModel::Up(const std::string& reason) {
    if (m_pluggedOut)
        return;
    if (m_hooks.volumesUp)
        m_hooks.volumesUp(m_state, reason);
    m_state = State::Connected;
    // Any coming back onto the bus forgets a BeginUpdate taken before it, so an ExecuteUpdate
    // needs a fresh BeginUpdate.
    m_updateArmed = false;
}

void RecorderModel::ApplyUpdate() {
    // Without a configured new version, the firmware version stays the same, but the hook still
    // runs.
    if (m_config.newVersion)
        m_config.firmwareVersion = *m_config.newVersion;
    if (m_hooks.applyUpdate)
        m_hooks.applyUpdate();
}

void RecorderModel::StartBusy(uint32_t forMs) {
    m_busy = true;
    Schedule(forMs, Timed::BusyEnds);
}

bool RecorderModel::Open(char letter) {
    // Fault counts are taken only for an open that would otherwise succeed.
    if (m_state != State::Connected || !HasVolume(letter))
        return false;
    if (TakeFault(m_config.openFailures))
        return false;
    return true;
}

RecorderModel::Reply RecorderModel::Scsi(const simwire::Request& request, uint32_t generation) {
    Reply reply;
    if (!Alive(generation)) {
        reply.outcome = OsFailure(win32::kNotReady);
        return reply;
    }
    // Because of the short-circuit, a platform fault restricted to a command match is used up only
    // by matching commands.
    if ((!m_config.platformFailureMatch || m_config.platformFailureMatch->Matches(request.cdb)) &&
        TakeFault(m_config.platformFailures)) {
        reply.outcome = PlatformFailureOutcome(m_config.platformFailureKind);
        return reply;
    }
    for (const auto& match : m_config.checkConditions) {
        if (match.Matches(request.cdb)) {
            reply.outcome = HardwareError(request.transferLength);
            return reply;
        }
    }

    RecorderIdentity identity;
    identity.vendor = m_config.vendor;
    identity.product = m_config.product;
    identity.deviceId = m_config.deviceId;
    identity.firmwareVersion = m_config.firmwareVersion;
    identity.secondText = m_config.secondText;
    identity.model = m_config.model;
    identity.statusRecord = m_config.statusRecord;
    identity.info12 = m_config.info12;
    identity.updateAnswer = m_config.updateAnswer;
    identity.updateData = m_config.updateData;
    RecorderCommandSet::Answer answer = RecorderCommandSet::Respond(request, identity);
    reply.outcome = answer.outcome;
    reply.data = std::move(answer.data);

    const bool good = reply.outcome.call == ScsiCall::Completed && reply.outcome.scsiStatus == 0;
    if (good && request.direction == ScsiDirection::FromDevice) {
        // Raw answers replace the data only of a good answer that reads from the device; the first
        // match wins. For example, a 20-byte raw answer to a 36-byte request gives a residual of
        // 16, and a 40-byte one is cut to 36 with a residual of 0.
        for (const auto& raw : m_config.rawAnswers) {
            if (!raw.command.Matches(request.cdb))
                continue;
            reply.data = raw.bytes;
            if (reply.data.size() > request.transferLength)
                reply.data.resize(request.transferLength);
            reply.outcome.residual = request.transferLength - static_cast<uint32_t>(reply.data.size());
            break;
        }
    }

    // The effect is applied even when a raw answer replaced the data. Requests that stopped
    // earlier at a fault or a check condition have no effect.
    switch (answer.effect) {
    case RecorderCommandSet::Effect::None: break;
    case RecorderCommandSet::Effect::WriteUpdateData: m_written.push_back(request.outData); break;
    case RecorderCommandSet::Effect::BeginUpdate:
        ++m_begins;
        m_updateArmed = true;
        // Without a configured value, the volumes never drop on their own. A value of 0 drops them
        // at once, and any other value drops them after that many milliseconds.
        if (m_config.goneAfterBeginMs) {
            if (*m_config.goneAfterBeginMs == 0)
                Down(State::UpdateMode, "update mode");
            else
                Schedule(*m_config.goneAfterBeginMs, Timed::DropForUpdate);
        }
        break;
    case RecorderCommandSet::Effect::RequestRestart:
        ++m_restarts;
        // Down raises the generation, so the handle that asked for the restart no longer works.
        Down(State::Disconnected, "restart");
        // The state that asked for a restart is over once it happened.
        m_config.statusRecord[6] = 0;
        Schedule(m_config.reconnectMs, Timed::Reconnect, "restarted");
        break;
    case RecorderCommandSet::Effect::ExecuteUpdate:
        // ExecuteUpdate without a preceding BeginUpdate fails with a sequence error and changes
        // nothing.
        if (!m_updateArmed) {
            reply.outcome = RecorderCommandSet::CheckCondition(RecorderCommandSet::kIllegalRequest,
                                                               RecorderCommandSet::kAscSequenceError, 0);
            break;
        }
        m_updateArmed = false;
        ++m_executes;
        reply.executeWaitMs = m_config.executeMs;
        // A recorder that never answers keeps the host waiting for its full timeout. With
        // executeMs 500 and a 60-second timeout, the wait is 60500 ms.
        if (m_config.executeOutcome == ExecuteOutcome::NoAnswer)
            *reply.executeWaitMs += static_cast<uint64_t>(request.timeoutSeconds) * 1000;
        break;
    }
    return reply;
}

ScsiOutcome RecorderModel::FinishExecute(bool waited) {
    // The recorder went away (or the program stops) while it was updating.
    if (!waited)
        return OsFailure(win32::kNotReady);
    ScsiOutcome outcome;
    outcome.call = ScsiCall::Completed;
    switch (m_config.executeOutcome) {
    // Here the method returns before the restart, so the recorder stays in its current state.
    case ExecuteOutcome::NoAnswer:
        // The recorder hangs in update mode; the host's wait ran out.
        outcome.call = ScsiCall::Timeout;
        outcome.osError = win32::kTimeout;
        return outcome;
    case ExecuteOutcome::Success: ApplyUpdate(); break;
    // The outcome is replaced whole, so the call kind comes from the check condition.
    case ExecuteOutcome::CheckCondition: outcome = HardwareError(0); break;
    }
    // Either way the recorder reboots into its normal mode.
    Down(State::Disconnected, "restart after update");
    Schedule(m_config.reconnectMs, Timed::Reconnect, "restarted");
    return outcome;
}

std::optional<uint32_t> RecorderModel::DiskNumber(char letter, uint32_t generation) {
    if (!Alive(generation))
        return std::nullopt;
    // A disk-number fault is used up only while the handle is alive.
    if (TakeFault(m_config.diskNumberFailures))
        return std::nullopt;
    for (const auto& v : m_config.volumes)
        if (v.letter == letter)
            return v.diskNumber;
    // A letter that matches none of the volumes gives no number.
    return std::nullopt;
}

bool RecorderModel::Lock(uint32_t generation) {
    if (!Alive(generation))
        return false;
    // With busyFromLockMs 3000, the first Lock at tick t makes every Lock return false until an
    // Advance at or after t+3000.
    if (m_config.busyFromLockMs > 0 && !m_busyFromLockStarted) {
        // Busy from the moment somebody first looks: a test does not depend
        // on how long the update took to get there.
        m_busyFromLockStarted = true;
        StartBusy(m_config.busyFromLockMs);
    }
    // A lock fault is used up even while the recorder is busy.
    if (TakeFault(m_config.lockFailures))
        return false;
    return !m_busy;
}

bool RecorderModel::AcceptsEject(uint32_t generation) const {
    return Alive(generation) && !m_busy && !m_config.refuseEject;
}

bool RecorderModel::Eject(uint32_t generation) {
    if (!AcceptsEject(generation))
        return false;
    Down(State::Disconnected, "eject");
    // Other recorders are marked plugged out, so no Reconnect can bring them back.
    if (m_config.pidRecorder) {
        // A product-ID recorder updates itself once it is off the bus.
        ApplyUpdate();
        Schedule(m_config.reconnectMs, Timed::Reconnect, "updated");
    } else {
        m_pluggedOut = true;
    }
    return true;
}

void RecorderModel::Unplug() {
    // The flag is set before Down, so a Reconnect still pending later finds Up refusing.
    m_pluggedOut = true;
    if (m_state != State::Disconnected)
        Down(State::Disconnected, "unplugged");
}

} // namespace kfw::sim
