/*
 * Presents the recorder on a real USB bus, with one LUN per configured volume, each backed by its
 * own device or file. Block commands go to each LUN's BlockCommands, while a few opcodes go to the
 * volume's model endpoint. Start opens the backings, starts and connects the model, opens the
 * FunctionFS device, sets its IDs, binds, and launches Follow, which unbinds while the model
 * restarts and rebinds afterwards. HandleCommand runs each wrapper under m_commandMutex, which
 * Follow also takes, so the bus never changes in the middle of a command. Options can unplug the
 * device for good around BeginUpdate or ExecuteUpdate.
 */
#include "tests/kernel/recorder/UsbRecorder.h"

#include "platform/sim/wire/SimLayout.h"
#include "sim/RecorderCommandSet.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

namespace kfw::kernellane {
namespace {

using sim::EventLog;
using sim::RecorderCommandSet;

constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kAscMediumNotPresent = 0x3A;
constexpr uint8_t kAscLogicalUnitNotReady = 0x04;
// How long the follower waits for a state before it looks at its stop token.
constexpr std::chrono::milliseconds kFollowSlice{250};
// How long a device that failed its last command waits for the host to fetch
// the sense data before it leaves the bus anyway.
constexpr std::chrono::seconds kSenseGuard{5};
// What the bus gives the model for an answer; ExecuteUpdate takes longest.
constexpr uint32_t kModelTimeoutSeconds = 30;
constexpr uint32_t kExecuteTimeoutSeconds = 300;

// These opcodes are answered by the model rather than by BlockCommands. ExecuteUpdate and
// BeginUpdate are both 0xE4 and differ in CDB byte 1.
bool IsModelCommand(uint8_t op) { return op == 0x12 || op == 0xE0 || op == 0xE2 || op == 0xE4; }
bool IsExecuteUpdate(const CommandBlock& b) { return b.cdb[0] == 0xE4 && b.cdb[1] == 0x03; }
bool IsBeginUpdate(const CommandBlock& b) { return b.cdb[0] == 0xE4 && b.cdb[1] == 0x00; }

ScsiOutcome Good() {
    ScsiOutcome o;
    o.call = ScsiCall::Completed;
    return o;
}

ScsiOutcome Check(uint8_t key, uint8_t asc) { return RecorderCommandSet::CheckCondition(key, asc, 0); }

void Truncate(std::vector<uint8_t>& data, size_t allocation) {
    if (data.size() > allocation)
        data.resize(allocation);
}

} // namespace

UsbRecorder::UsbRecorder(UsbRecorderOptions options, sim::RecorderConfig config, IClock& clock, EventLog& log)
    : m_options(std::move(options)),
      m_config(config),
      m_clock(clock),
      m_log(log),
      m_model(std::move(config), clock, log) {
    // LUNs follow the order of the volumes, so LUN i uses backing[i] and the highest LUN is the
    // volume count minus 1.
    for (const auto& volume : m_config.volumes) m_luns.push_back(Lun{.letter = volume.letter});
}

UsbRecorder::~UsbRecorder() { Stop(); }

void UsbRecorder::Log(const std::string& event, std::vector<EventLog::Field> fields) {
    // The model's times run faster under a time scale; the kernel's do not.
    // The guest's uptime puts the recorder's events next to the kernel's.
    const auto uptime =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    fields.push_back(EventLog::Number("uptime_ms", uptime.count()));
    // Event times are model ticks counted from Start.
    m_log.Write(m_clock.TickCount() - m_startTick, event, fields);
}

bool UsbRecorder::Start(std::string* error) {
    m_startTick = m_clock.TickCount();
    if (m_options.backing.size() != m_luns.size()) {
        *error = "one backing device per volume is needed (" + std::to_string(m_luns.size()) + ")";
        return false;
    }
    for (size_t i = 0; i < m_luns.size(); ++i) {
        Lun& lun = m_luns[i];
        lun.fd = open(m_options.backing[i].c_str(), O_RDWR | O_CLOEXEC);
        if (lun.fd < 0) {
            *error = m_options.backing[i] + ": " + std::strerror(errno);
            return false;
        }
        const off_t size = lseek(lun.fd, 0, SEEK_END);
        // Any tail smaller than 512 bytes is dropped. A backing under one block, or a failed lseek
        // returning -1, counts as empty.
        const uint64_t blocks = size > 0 ? static_cast<uint64_t>(size) / BlockCommands::kBlockSize : 0;
        if (blocks == 0) {
            *error = m_options.backing[i] + ": empty";
            return false;
        }
        lun.block = std::make_unique<BlockCommands>(lun.fd, blocks);
    }
    if (!m_model.Start(error))
        return false;
    // Needs the model's endpoints, so it has to follow m_model.Start. On any failure, already-open
    // descriptors are left for Stop to close.
    if (!ConnectModel()) {
        *error = "the model's volumes do not answer";
        return false;
    }
    // Get Max LUN answers with the highest LUN index: two volumes give 1. Logger lines become
    // "usb" events.
    m_device = std::make_unique<FunctionFsDevice>(
        m_options.ffsDir, m_options.udcFile, m_options.udcName, static_cast<uint8_t>(m_luns.size() - 1),
        [this](const std::string& what) { Log("usb", {EventLog::Text("what", what)}); });
    if (!m_device->Open(error))
        return false;
    if (!m_device->SetIds(m_config.usb.vendorId, m_config.usb.productId)) {
        *error = "cannot set the gadget's USB IDs";
        return false;
    }
    SetBound(true, "start");
    m_follower = std::jthread([this](std::stop_token stop) { Follow(stop); });
    return true;
}

bool UsbRecorder::ConnectModel() {
    for (Lun& lun : m_luns) {
        const std::string endpoint =
            m_config.directory + "/" + simlayout::kVolumesDir + "/" + lun.letter + "/" + simlayout::kEndpointName;
        lun.model = SimDeviceHandle::Connect(endpoint);
        if (!lun.model)
            return false;
        lun.havePendingSense = false;
        lun.reportedNoMedium = false;
    }
    return true;
}

void UsbRecorder::SetBound(bool bound, const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_busMutex);
    // Asking for the current state again does nothing, and once Unplug has run the device is never
    // bound again.
    if (bound == m_bound || (bound && m_pluggedOut))
        return;
    const bool ok = bound ? m_device->Bind() : m_device->Unbind();
    // A failed bind leaves m_bound false, so the next SetBound(true) tries again.
    m_bound = bound && ok;
    Log("bus", BusFields(bound ? "on" : "off", reason, ok));
}

std::vector<EventLog::Field> UsbRecorder::BusFields(const std::string& state, const std::string& reason, bool ok) {
    // Saved first, because the work below could overwrite errno before strerror reads it.
    const int error = errno;
    uint64_t read = 0;
    uint64_t written = 0;
    for (const Lun& lun : m_luns) {
        if (!lun.block)
            continue;
        read += lun.block->BlocksRead();
        written += lun.block->BlocksWritten();
    }
    return {EventLog::Text("state", state), EventLog::Text("reason", reason),
            EventLog::Text("result", ok ? "ok" : std::strerror(error)),
            EventLog::Number("blocks_read", static_cast<int64_t>(read)),
            EventLog::Number("blocks_written", static_cast<int64_t>(written))};
}

void UsbRecorder::Unplug(const std::string& reason) {
    // The exchange lets only the first caller unplug, even when two threads race.
    if (m_pluggedOut.exchange(true))
        return;
    {
        std::lock_guard<std::mutex> lock(m_busMutex);
        const bool ok = m_device->Unbind();
        m_bound = false;
        Log("bus", BusFields("unplugged", reason, ok));
    }
    // A recorder without power does nothing more.
    m_model.Stop();
}

void UsbRecorder::Stop() {
    // The follower is joined before the unbind so that it cannot rebind in the middle of Stop.
    if (m_follower.joinable()) {
        m_follower.request_stop();
        m_follower.join();
    }
    if (m_device)
        SetBound(false, "stop");
    m_model.Stop();
    for (Lun& lun : m_luns) {
        lun.model.reset();
        lun.block.reset();
        if (lun.fd >= 0)
            close(lun.fd);
        lun.fd = -1;
    }
    m_device.reset();
}

// The bus follows the model: off when it restarts (after the status of the
// command that made it restart has gone out), on again when it is back.
void UsbRecorder::Follow(std::stop_token stop) {
    using State = sim::VirtualRecorder::State;
    while (!stop.stop_requested() && !m_pluggedOut) {
        // Waits in 250 ms slices so that the stop token and m_pluggedOut are checked again between
        // waits.
        if (!m_model.WaitForState(State::Disconnected, kFollowSlice))
            continue;
        {
            std::unique_lock<std::mutex> command(m_commandMutex);
            // HandleCommand sets m_senseOwed when a failing command is the last one before the
            // device leaves. The bus then stays up until REQUEST SENSE clears the flag, or until 5
            // s have passed. Holding m_commandMutex also keeps any command from being caught
            // between its wrapper and its status.
            m_senseServed.wait_for(command, kSenseGuard, [this] { return !m_senseOwed; });
            m_senseOwed = false;
            SetBound(false, "the recorder restarts");
        }
        // Spins in slices until the model is back, or until the thread is told to stop or the
        // device is unplugged.
        while (!stop.stop_requested() && !m_pluggedOut && !m_model.WaitForState(State::Connected, kFollowSlice)) {}
        if (stop.stop_requested() || m_pluggedOut)
            return;
        // After a restart the LUNs connect again, which also clears their sense state, before the
        // bus comes back; this happens under the command mutex.
        std::lock_guard<std::mutex> command(m_commandMutex);
        if (!ConnectModel()) {
            Log("error", {EventLog::Text("what", "the model's volumes do not answer after its restart")});
            return;
        }
        SetBound(true, "the recorder is back");
    }
}

void UsbRecorder::Serve(std::stop_token stop) {
    uint8_t wrapper[512];
    const auto maxLun = static_cast<uint8_t>(m_luns.size() - 1);
    while (!stop.stop_requested()) {
        // Parse rejects any transfer that is not exactly 31 bytes long.
        const ssize_t got = m_device->ReadCommand(wrapper, sizeof wrapper);
        if (got < 0)
            continue; // interrupted, or the host deconfigured the device
        const auto block = BulkOnlyTransport::Parse(wrapper, static_cast<size_t>(got), maxLun);
        if (!block) {
            // Only a reset recovers from a wrapper that is not one.
            Log("bot", {EventLog::Text("error", "invalid command wrapper"), EventLog::Number("bytes", got)});
            m_device->HaltIn();
            continue;
        }
        HandleCommand(*block);
    }
}

void UsbRecorder::HandleCommand(const CommandBlock& block) {
    std::unique_lock<std::mutex> command(m_commandMutex);
    std::vector<uint8_t> out;
    // OUT data is read before anything else, so that the pipe is at the next wrapper whatever the
    // command's outcome. If the read fails, the command is dropped and no status is sent.
    if (!block.dataIn && block.transferLength > 0) {
        out.resize(block.transferLength);
        if (!m_device->ReadData(out.data(), out.size()))
            return;
    }
    // The command is neither executed nor answered; the device leaves the bus without a status.
    if (m_options.unplugDuringExecute && IsExecuteUpdate(block)) {
        command.unlock();
        Unplug("during ExecuteUpdate");
        return;
    }
    Lun& lun = m_luns[block.lun];
    Result result = Execute(lun, block, out);
    const ScsiOutcome& o = result.outcome;
    const bool failed = o.call != ScsiCall::Completed || o.scsiStatus != 0;
    if (failed) {
        result.data.clear();
        // The sense is kept for the next REQUEST SENSE. A call that never completed has no sense
        // from the model, so it becomes NOT READY, LOGICAL UNIT NOT READY. Clearing the data means
        // a failed IN command sends nothing.
        lun.pendingSense = o.call == ScsiCall::Completed ? o : Check(kNotReady, kAscLogicalUnitNotReady);
        lun.havePendingSense = true;
    }

    uint32_t residue = 0;
    bool stalled = false;
    auto status = failed ? BulkOnlyTransport::Status::Failed : BulkOnlyTransport::Status::Passed;
    // A failed IN command asking for 36 bytes sends 0, stalls, and reports residue 36.
    if (block.transferLength > 0 && block.dataIn) {
        const DataInPlan plan = BulkOnlyTransport::PlanDataIn(block.transferLength, result.data.size());
        if (plan.send > 0 && !m_device->WriteData(result.data.data(), plan.send))
            return;
        if (plan.stall)
            stalled = m_device->HaltIn();
        residue = plan.residue;
    } else if (block.transferLength > 0) {
        // The residue is the part of the OUT data that was not taken. Taking more than the host
        // sent is a phase error, but only on an otherwise successful command.
        residue = block.transferLength - std::min(result.consumed, block.transferLength);
        if (!failed && result.consumed > block.transferLength)
            status = BulkOnlyTransport::Status::PhaseError;
    }

    const uint8_t op = block.cdb[0];
    // READ, WRITE, TEST UNIT READY and REQUEST SENSE are logged only when they fail, since they
    // are far too frequent.
    if (failed || (op != 0x28 && op != 0x2A && op != 0x00 && op != 0x03)) {
        std::vector<EventLog::Field> fields = {
            EventLog::Number("lun", block.lun),
            EventLog::Text("cdb", EventLog::Hex(block.cdb.data(), block.cdbLength)),
            EventLog::Text("direction", block.transferLength == 0 ? "none"
                                        : block.dataIn            ? "in"
                                                                  : "out"),
            EventLog::Number("length", block.transferLength),
            EventLog::Number("status", static_cast<int64_t>(status)),
            EventLog::Number("residue", residue),
            EventLog::Text("stall", stalled ? "yes" : "no"),
        };
        if (failed && o.call == ScsiCall::Completed) {
            // In fixed-format sense data, the key is the low nibble of byte 2 and the ASC is byte
            // 12.
            fields.push_back(EventLog::Number("sense_key", o.sense[2] & 0x0F));
            fields.push_back(EventLog::Number("asc", o.sense[12]));
        }
        // An absent medium is polled for all the time: say so once.
        const bool noMediumPoll = failed && op == 0x00;
        // Block clears reportedNoMedium once the medium is back, so the next absence is logged
        // again.
        if (!noMediumPoll || !lun.reportedNoMedium)
            Log("bot", fields);
        if (noMediumPoll)
            lun.reportedNoMedium = true;
    }
    const auto wrapper = BulkOnlyTransport::EncodeStatus(block.tag, residue, status);
    if (!m_device->WriteData(wrapper.data(), wrapper.size()))
        return;
    // Unplugs after BeginUpdate only when BeginUpdate passed.
    const bool unplug = m_options.unplugAfterBegin && IsBeginUpdate(block) && !failed;
    const bool leaving = unplug || m_model.CurrentState() == sim::VirtualRecorder::State::Disconnected;
    // A failed last command leaves the bus up for the sense fetch that Follow waits for. A
    // successful leaving command, or a REQUEST SENSE that paid owed sense, waits in HaltIn until
    // the status is taken and then wakes Follow.
    if (leaving && failed) {
        // The host asks for the sense data next; the device leaves after that.
        m_senseOwed = true;
    } else if (leaving || (op == 0x03 && m_senseOwed)) {
        // Not before the host has this command's status.
        if (!m_device->HaltIn())
            Log("bot", {EventLog::Text("error", "the last status never left")});
        m_senseOwed = false;
        m_senseServed.notify_all();
    }
    command.unlock();
    // Runs only after the command mutex has been released.
    if (unplug)
        Unplug("after BeginUpdate");
}

UsbRecorder::Result UsbRecorder::Execute(Lun& lun, const CommandBlock& block, const std::vector<uint8_t>& out) {
    const uint8_t op = block.cdb[0];
    // Pending sense is returned once. Without it the reply is "no sense": format 0x70 with
    // additional length 10, 18 bytes in all. It becomes NOT READY, MEDIUM NOT PRESENT while the
    // model is not connected.
    if (op == 0x03) { // REQUEST SENSE
        Result r{Good(), std::vector<uint8_t>(18, 0)};
        if (lun.havePendingSense) {
            std::copy(lun.pendingSense.sense.begin(), lun.pendingSense.sense.begin() + 18, r.data.begin());
        } else {
            r.data[0] = 0x70;
            r.data[7] = 10;
            if (m_model.CurrentState() != sim::VirtualRecorder::State::Connected) {
                r.data[2] = kNotReady;
                r.data[12] = kAscMediumNotPresent;
            }
        }
        lun.havePendingSense = false;
        Truncate(r.data, block.cdb[4]);
        return r;
    }
    // Any other command discards the pending sense, so sense survives only until the next command.
    lun.havePendingSense = false;
    if (IsModelCommand(op))
        return AskModel(lun, block, out);
    return Block(lun, block, out);
}

UsbRecorder::Result UsbRecorder::AskModel(Lun& lun, const CommandBlock& block, const std::vector<uint8_t>& out) {
    Result r;
    ScsiRequest request;
    request.cdb = block.cdb;
    request.cdbLength = block.cdbLength;
    request.transferLength = block.transferLength;
    request.timeoutSeconds = IsExecuteUpdate(block) ? kExecuteTimeoutSeconds : kModelTimeoutSeconds;
    // Sized to the host's length for IN; for OUT it is replaced by the data the host sent.
    std::vector<uint8_t> buffer(block.transferLength);
    if (block.transferLength == 0) {
        request.direction = ScsiDirection::None;
    } else if (block.dataIn) {
        request.direction = ScsiDirection::FromDevice;
        request.buffer = buffer.data();
    } else {
        request.direction = ScsiDirection::ToDevice;
        buffer = out;
        request.buffer = buffer.data();
    }
    const bool execute = IsExecuteUpdate(block);
    // The backing is mounted only around this one Send, so the model reads exactly what the host
    // wrote.
    if (execute)
        MountForApply(true);
    // Without a model connection, the default outcome is returned.
    r.outcome = lun.model ? lun.model->Send(request) : ScsiOutcome{};
    if (execute)
        MountForApply(false);
    if (request.direction == ScsiDirection::FromDevice && r.outcome.call == ScsiCall::Completed) {
        // Clamped so the subtraction cannot underflow: asking for 64 with residual 40 keeps 24
        // bytes.
        buffer.resize(block.transferLength - std::min(r.outcome.residual, block.transferLength));
        r.data = std::move(buffer);
    }
    // OUT data always counts as fully taken, so the transport reports residue 0.
    r.consumed = request.direction == ScsiDirection::ToDevice ? block.transferLength : 0;
    return r;
}

// While the model carries out ExecuteUpdate it reads its update folder from
// the medium the host wrote: the backing device, mounted read-only where the
// model keeps its volume's files.
void UsbRecorder::MountForApply(bool mount) {
    for (size_t i = 0; i < m_luns.size(); ++i) {
        const std::string root = m_model.RootPath(m_luns[i].letter);
        if (mount) {
            // Each drive's mount result is logged. The unmount below is lazy, and its result is
            // not checked.
            const bool ok = ::mount(m_options.backing[i].c_str(), root.c_str(), "vfat", MS_RDONLY, nullptr) == 0;
            Log("medium", {EventLog::Text("drive", std::string(1, m_luns[i].letter)),
                           EventLog::Text("state", ok ? "read by the recorder" : std::strerror(errno))});
        } else {
            umount2(root.c_str(), MNT_DETACH);
        }
    }
}

UsbRecorder::Result UsbRecorder::Block(Lun& lun, const CommandBlock& block, const std::vector<uint8_t>& out) {
    // A medium counts as present only while the model is Connected.
    const bool medium = m_model.CurrentState() == sim::VirtualRecorder::State::Connected;
    if (medium)
        lun.reportedNoMedium = false;
    // START STOP UNIT with LoEj set and Start clear (bits 1-0 of byte 4 equal to 10) is an eject.
    if (block.cdb[0] == 0x1B && (block.cdb[4] & 0x03) == 0x02)
        Log("eject", {EventLog::Text("drive", std::string(1, lun.letter))});
    return lun.block->Execute(block.cdb, out, medium);
}

} // namespace kfw::kernellane
