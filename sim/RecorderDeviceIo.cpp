/*
 * Simulates the platform's device-IO layer over RecorderModel instances. Drive letters map to
 * models, Open turns a device path into a Handle, and each Handle forwards Send and GetDiskNumber
 * back here with its drive, its model and the model's generation taken at open. One recursive
 * mutex guards the maps and the logs of events, requests and opened paths that tests read back.
 * Each device call advances every model first, so its timed state is current.
 */
#include "sim/RecorderDeviceIo.h"

#include "platform/Win32Errors.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kfw::sim {

// The handle shares ownership of its model, so a model removed from the letter map still answers
// calls through handles opened before the removal; destroying the handle is what logs the Close.
class RecorderDeviceIo::Handle : public IDeviceHandle {
public:
    Handle(RecorderDeviceIo& owner, char drive, std::shared_ptr<RecorderModel> model, uint32_t generation)
        : m_owner(owner), m_drive(drive), m_model(std::move(model)), m_generation(generation) {}
    ~Handle() override { m_owner.Closed(m_drive); }

    ScsiOutcome Send(const ScsiRequest& request) override {
        return m_owner.Send(m_drive, m_model, m_generation, request);
    }
    std::optional<uint32_t> GetDiskNumber() override { return m_owner.DiskNumber(m_drive, *m_model, m_generation); }

private:
    RecorderDeviceIo& m_owner;
    char m_drive;
    std::shared_ptr<RecorderModel> m_model;
    uint32_t m_generation;
};

namespace {

char Upper(char drive) { return static_cast<char>(std::toupper(static_cast<unsigned char>(drive))); }

// Accepts only the six-character form \\.\X: with a letter, upper-cased, so \\.\e: gives 'E';
// anything else, including a trailing backslash, gives '?'.
char DriveOfPath(const std::string& path) {
    if (path.size() != 6 || path.compare(0, 4, "\\\\.\\") != 0 || path[5] != ':')
        return '?';
    const char letter = Upper(path[4]);
    return letter >= 'A' && letter <= 'Z' ? letter : '?';
}

ScsiOutcome OsFailure(uint32_t error) {
    ScsiOutcome outcome;
    outcome.call = ScsiCall::OsError;
    outcome.osError = error;
    return outcome;
}

} // namespace

RecorderDeviceIo::RecorderDeviceIo(IClock& clock) : m_clock(clock) {}
RecorderDeviceIo::~RecorderDeviceIo() = default;

RecorderConfig RecorderDeviceIo::DefaultConfig(char letter, uint32_t diskNumber) {
    RecorderConfig config;
    config.volumes = {VolumeConfig{Upper(letter), diskNumber}};
    config.firmwareVersion = "1.05";
    config.goneAfterBeginMs = 0;
    config.executeMs = 0;
    return config;
}

RecorderModel& RecorderDeviceIo::AddRecorder(char letter, uint32_t diskNumber) {
    return AddRecorder(DefaultConfig(letter, diskNumber));
}

// Letters are upper-cased before the config moves into the model, so the map, the hooks and later
// lookups all use the same case.
RecorderModel& RecorderDeviceIo::AddRecorder(RecorderConfig config) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::vector<char> letters;
    for (VolumeConfig& volume : config.volumes) {
        volume.letter = Upper(volume.letter);
        letters.push_back(volume.letter);
    }
    auto model = std::make_shared<RecorderModel>(std::move(config), m_clock);
    RecorderModel::Hooks hooks;
    // Each hook captures its own copy of the letters. Volumes are reported down only when leaving
    // Connected, while coming up is reported from any state.
    hooks.volumesDown = [this, letters](RecorderModel::State from, RecorderModel::State, const std::string&) {
        if (from == RecorderModel::State::Connected && m_volumeHook)
            for (char letter : letters) m_volumeHook(letter, false);
    };
    hooks.volumesUp = [this, letters](RecorderModel::State, const std::string&) {
        if (m_volumeHook)
            for (char letter : letters) m_volumeHook(letter, true);
    };
    // Hooks are installed before Start, so transitions from then on reach the volume hook. The
    // mutex is recursive, so a hook run under it can reach this object again from the same thread.
    model->SetHooks(std::move(hooks));
    model->Start();
    // Every letter of a multi-volume recorder maps to the same model, while m_all holds it once
    // for advancing.
    for (char letter : letters) m_recorders[letter] = model;
    m_all.push_back(model);
    return *model;
}

RecorderModel* RecorderDeviceIo::Recorder(char drive) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = m_recorders.find(Upper(drive));
    return it == m_recorders.end() ? nullptr : it->second.get();
}

void RecorderDeviceIo::Remove(char drive) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = m_recorders.find(Upper(drive));
    if (it == m_recorders.end())
        return;
    const std::shared_ptr<RecorderModel> model = it->second;
    model->Unplug();
    // All letters of the unplugged model are dropped, not only the one named; m_all keeps the
    // model, so Advance still drives it.
    for (auto entry = m_recorders.begin(); entry != m_recorders.end();)
        entry = entry->second == model ? m_recorders.erase(entry) : std::next(entry);
}

void RecorderDeviceIo::Advance() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    AdvanceLocked();
}

void RecorderDeviceIo::AdvanceLocked() {
    for (const auto& model : m_all) model->Advance();
}

void RecorderDeviceIo::SetVolumeHook(VolumeHook hook) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_volumeHook = std::move(hook);
}

void RecorderDeviceIo::SetCommandHook(CommandHook hook) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_commandHook = std::move(hook);
}

std::unique_ptr<IDeviceHandle> RecorderDeviceIo::Open(const std::string& devicePath) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    AdvanceLocked();
    // Each attempted path is logged, including the ones that fail below.
    m_paths.push_back(devicePath);
    const char drive = DriveOfPath(devicePath);
    auto it = drive == '?' ? m_recorders.end() : m_recorders.find(drive);
    // Open fails for a malformed path, a letter with no recorder, or a model that refuses this
    // open; each case logs OpenFailed with the letter or '?'.
    if (it == m_recorders.end() || !it->second->Open(drive)) {
        m_events.push_back({EventKind::OpenFailed, drive});
        return nullptr;
    }
    m_events.push_back({EventKind::Open, drive});
    ++m_openHandles;
    return std::make_unique<Handle>(*this, drive, it->second, it->second->Generation());
}

ScsiOutcome RecorderDeviceIo::Send(char drive, const std::shared_ptr<RecorderModel>& model, uint32_t generation,
                                   const ScsiRequest& request) {
    std::unique_lock<std::recursive_mutex> guard(m_lock);
    AdvanceLocked();
    m_events.push_back({EventKind::Send, drive});
    // A snapshot of the request is logged once the outcome is known, so its call and status are
    // filled in at the end.
    Request seen;
    seen.drive = drive;
    seen.cdb = request.cdb;
    seen.cdbLength = request.cdbLength;
    seen.direction = request.direction;
    seen.transferLength = request.transferLength;
    seen.timeoutSeconds = request.timeoutSeconds;
    seen.hasBuffer = request.buffer != nullptr;
    if (m_commandHook)
        m_commandHook(drive, request);

    ScsiOutcome outcome;
    if (request.transferLength > 0 && request.buffer == nullptr) {
        // The platform refuses a transfer without memory before the device sees it.
        outcome = OsFailure(win32::kInvalidParameter);
    } else {
        simwire::Request wire;
        wire.cdb = request.cdb;
        wire.cdbLength = request.cdbLength;
        wire.direction = request.direction;
        wire.transferLength = request.transferLength;
        wire.timeoutSeconds = request.timeoutSeconds;
        // Only data-out requests carry their buffer to the model.
        if (request.direction == ScsiDirection::ToDevice && request.buffer != nullptr)
            wire.outData.assign(request.buffer, request.buffer + request.transferLength);
        RecorderModel::Reply reply = model->Scsi(wire, generation);
        outcome = reply.outcome;
        // When the model holds an execute open, the lock is released during the wait so other
        // calls and Advance can proceed, and the result of FinishExecute replaces the first
        // outcome. A zero wait finishes at once.
        if (reply.executeWaitMs) {
            if (*reply.executeWaitMs > 0) {
                guard.unlock();
                m_clock.Sleep(static_cast<uint32_t>(*reply.executeWaitMs));
                guard.lock();
            }
            outcome = model->FinishExecute(true);
        }
        // Copies at most transferLength bytes into the caller's buffer, even if the reply is
        // longer.
        if (request.direction == ScsiDirection::FromDevice && !reply.data.empty())
            std::memcpy(request.buffer, reply.data.data(), std::min<size_t>(reply.data.size(), request.transferLength));
    }
    seen.call = outcome.call;
    seen.scsiStatus = outcome.scsiStatus;
    m_requests.push_back(seen);
    return outcome;
}

std::optional<uint32_t> RecorderDeviceIo::DiskNumber(char drive, RecorderModel& model, uint32_t generation) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    AdvanceLocked();
    m_events.push_back({EventKind::DiskNumber, drive});
    return model.DiskNumber(drive, generation);
}

// Called from the Handle destructor; ClearLog does not reset the open-handle count.
void RecorderDeviceIo::Closed(char drive) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_events.push_back({EventKind::Close, drive});
    --m_openHandles;
}

std::vector<RecorderDeviceIo::Event> RecorderDeviceIo::Events() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_events;
}

std::vector<RecorderDeviceIo::Request> RecorderDeviceIo::Requests() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_requests;
}

std::vector<RecorderDeviceIo::Request> RecorderDeviceIo::RequestsTo(char drive) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::vector<Request> result;
    for (const Request& request : m_requests)
        if (request.drive == Upper(drive))
            result.push_back(request);
    return result;
}

std::vector<std::string> RecorderDeviceIo::OpenedPaths() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_paths;
}

// Counts the Open events logged since the last ClearLog, not the handles still open.
int RecorderDeviceIo::OpenCount(char drive) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return static_cast<int>(std::count_if(m_events.begin(), m_events.end(), [drive](const Event& event) {
        return event.kind == EventKind::Open && event.drive == Upper(drive);
    }));
}

int RecorderDeviceIo::OpenHandles() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_openHandles;
}

void RecorderDeviceIo::ClearLog() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_events.clear();
    m_requests.clear();
    m_paths.clear();
}

} // namespace kfw::sim
