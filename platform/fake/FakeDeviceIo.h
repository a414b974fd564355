#pragma once
#include "platform/IDeviceIo.h"
#include "platform/fake/FakeRecorder.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kfw {

// Devices behind drive letters, each scripted by a FakeRecorder. A path that
// is not "\\.\X:" or names a letter without a device fails to open. Every
// open, close, send and disk query is recorded; handles may be used from
// another thread than the one inspecting the log (a recorder's handler runs
// under the fake's lock: it must not wait for another thread that uses the
// fake). The fake must outlive the handles it gives out.
class FakeDeviceIo : public IDeviceIo {
public:
    enum class EventKind { Open, OpenFailed, Close, Send, DiskNumber };

    struct Event {
        EventKind kind;
        char drive; // upper-case letter, '?' for a malformed path
    };

    // One sent request as the device saw it, and how it was answered.
    struct Request {
        char drive = '?';
        std::array<uint8_t, 16> cdb{};
        uint8_t cdbLength = 0;
        ScsiDirection direction = ScsiDirection::None;
        uint32_t transferLength = 0;
        uint32_t timeoutSeconds = 0;
        bool hasBuffer = false;
        ScsiCall call = ScsiCall::OsError;
        uint8_t scsiStatus = 0;
    };

    FakeDeviceIo();
    ~FakeDeviceIo() override;

    // The device at a drive letter, made on first use with the default script
    // (a recorder with device ID 35h on disk 0).
    FakeRecorder& AddRecorder(char drive);
    FakeRecorder* Recorder(char drive);
    // The device goes away: later opens fail; open handles keep answering
    // with a platform failure.
    void Remove(char drive);

    std::unique_ptr<IDeviceHandle> Open(const std::string& devicePath) override;

    std::vector<Event> Events() const;
    std::vector<Request> Requests() const;
    std::vector<Request> RequestsTo(char drive) const;
    // Paths of every open attempt, failed ones included, in order.
    std::vector<std::string> OpenedPaths() const;
    int OpenCount(char drive) const;
    int OpenHandles() const;
    void ClearLog();

private:
    class Handle;
    friend class Handle;

    ScsiOutcome Send(char drive, const ScsiRequest& request);
    std::optional<uint32_t> DiskNumber(char drive);
    void Closed(char drive);

    mutable std::recursive_mutex m_lock;
    std::map<char, std::unique_ptr<FakeRecorder>> m_recorders;
    std::vector<Event> m_events;
    std::vector<Request> m_requests;
    std::vector<std::string> m_paths;
    int m_openHandles = 0;
};

} // namespace kfw
