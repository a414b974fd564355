/*
 * Hands out handles that forward every call back to the fake by drive letter, so removing a
 * recorder changes what an already open handle sees. All state sits under one recursive mutex:
 * recorders keyed by upper-case letter, the event and request logs, opened paths and the
 * open-handle count. Because the mutex is recursive, Open, Send and DiskNumber can call Recorder
 * while they already hold it. A handle's destructor logs the close and lowers the count.
 */
#include "platform/fake/FakeDeviceIo.h"

#include "platform/Win32Errors.h"

#include <cctype>

namespace kfw {

// Holds only its owner and its letter and never keeps the recorder, so each call looks the
// recorder up again.
class FakeDeviceIo::Handle : public IDeviceHandle {
public:
    Handle(FakeDeviceIo& owner, char drive) : m_owner(owner), m_drive(drive) {}
    ~Handle() override { m_owner.Closed(m_drive); }

    ScsiOutcome Send(const ScsiRequest& request) override { return m_owner.Send(m_drive, request); }
    std::optional<uint32_t> GetDiskNumber() override { return m_owner.DiskNumber(m_drive); }

private:
    FakeDeviceIo& m_owner;
    char m_drive;
};

namespace {

// Accepts only the exact six-character form \\.\X:, so "\\.\e:" gives 'E', while "\\.\E:\" (seven
// characters) or "\\.\1:" gives '?'.
char DriveOfPath(const std::string& path) {
    if (path.size() != 6 || path.compare(0, 4, "\\\\.\\") != 0 || path[5] != ':')
        return '?';
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[4])));
    return letter >= 'A' && letter <= 'Z' ? letter : '?';
}

// Normalises letters so the map, the logs, RequestsTo and OpenCount all compare in the same case.
char Upper(char drive) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
}

} // namespace

FakeDeviceIo::FakeDeviceIo() = default;
FakeDeviceIo::~FakeDeviceIo() = default;

FakeRecorder& FakeDeviceIo::AddRecorder(char drive) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // operator[] inserts an empty pointer for a new letter, and an existing recorder is kept, so
    // its script survives a second AddRecorder.
    auto& slot = m_recorders[Upper(drive)];
    if (!slot)
        slot = std::make_unique<FakeRecorder>();
    return *slot;
}

FakeRecorder* FakeDeviceIo::Recorder(char drive) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = m_recorders.find(Upper(drive));
    return it == m_recorders.end() ? nullptr : it->second.get();
}

void FakeDeviceIo::Remove(char drive) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_recorders.erase(Upper(drive));
}

std::unique_ptr<IDeviceHandle> FakeDeviceIo::Open(const std::string& devicePath) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_paths.push_back(devicePath);
    const char drive = DriveOfPath(devicePath);
    FakeRecorder* recorder = drive == '?' ? nullptr : Recorder(drive);
    if (recorder == nullptr || recorder->openFails) {
        m_events.push_back({EventKind::OpenFailed, drive});
        return nullptr;
    }
    m_events.push_back({EventKind::Open, drive});
    // Counted only on success, so OpenHandles matches the handles whose destructors will later
    // lower it.
    ++m_openHandles;
    return std::make_unique<Handle>(*this, drive);
}

ScsiOutcome FakeDeviceIo::Send(char drive, const ScsiRequest& request) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_events.push_back({EventKind::Send, drive});
    Request seen;
    seen.drive = drive;
    seen.cdb = request.cdb;
    seen.cdbLength = request.cdbLength;
    seen.direction = request.direction;
    seen.transferLength = request.transferLength;
    seen.timeoutSeconds = request.timeoutSeconds;
    seen.hasBuffer = request.buffer != nullptr;

    ScsiOutcome outcome;
    // Recorder locks the recursive mutex again on the same thread, and Answer runs with the lock
    // held.
    if (FakeRecorder* recorder = Recorder(drive)) {
        outcome = recorder->Answer(request);
    } else {
        // The device vanished under an open handle.
        outcome.call = ScsiCall::OsError;
        outcome.osError = win32::kNotReady;
    }
    // The request is logged after it is answered so the record carries the outcome; only whether a
    // buffer was given is kept, not its bytes.
    seen.call = outcome.call;
    seen.scsiStatus = outcome.scsiStatus;
    m_requests.push_back(seen);
    return outcome;
}

std::optional<uint32_t> FakeDeviceIo::DiskNumber(char drive) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_events.push_back({EventKind::DiskNumber, drive});
    FakeRecorder* recorder = Recorder(drive);
    return recorder ? recorder->QueryDiskNumber() : std::nullopt;
}

void FakeDeviceIo::Closed(char drive) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_events.push_back({EventKind::Close, drive});
    --m_openHandles;
}

std::vector<FakeDeviceIo::Event> FakeDeviceIo::Events() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_events;
}

std::vector<FakeDeviceIo::Request> FakeDeviceIo::Requests() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_requests;
}

std::vector<FakeDeviceIo::Request> FakeDeviceIo::RequestsTo(char drive) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::vector<Request> result;
    // The argument is upper-cased for each comparison, so a lower-case query still matches the
    // stored letters.
    for (const Request& request : m_requests)
        if (request.drive == Upper(drive))
            result.push_back(request);
    return result;
}

std::vector<std::string> FakeDeviceIo::OpenedPaths() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_paths;
}

int FakeDeviceIo::OpenCount(char drive) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    int count = 0;
    // Counts successful opens from the event log, so ClearLog resets this count while OpenHandles
    // stays as it was.
    for (const Event& event : m_events)
        if (event.kind == EventKind::Open && event.drive == Upper(drive))
            ++count;
    return count;
}

int FakeDeviceIo::OpenHandles() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_openHandles;
}

// Recorders and the open-handle count are left alone; only the three logs are emptied.
void FakeDeviceIo::ClearLog() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_events.clear();
    m_requests.clear();
    m_paths.clear();
}

} // namespace kfw
