#pragma once
#include "platform/IClock.h"
#include "platform/IDeviceIo.h"
#include "sim/RecorderConfig.h"
#include "sim/RecorderModel.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kfw::sim {

// Recorders behind drive letters, in-process: the virtual recorder's model
// reached through the device port, on the caller's clock, so that unit tests
// of the updater meet the same recorder as the end-to-end runs. A path that
// is not "\\.\X:" or names a letter without a present volume fails to open.
// Timed changes of the recorders (return after a restart or an update) happen
// before each request, or when Advance() is called. Every open, close, send
// and disk query is recorded; handles may be used from another thread than
// the one inspecting the log (hooks run under the adapter's lock: they must
// not wait for another thread that uses it). It must outlive its handles.
class RecorderDeviceIo : public IDeviceIo {
public:
    enum class EventKind { Open, OpenFailed, Close, Send, DiskNumber };

    struct Event {
        EventKind kind;
        char drive; // upper-case letter, '?' for a malformed path
    };

    // One sent request as the recorder saw it, and how it was answered.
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

    // A volume appears (true) or goes away (false): the recorder left the
    // bus, entered update mode or came back.
    using VolumeHook = std::function<void(char letter, bool present)>;
    // Sees each request before the recorder answers it.
    using CommandHook = std::function<void(char drive, const ScsiRequest& request)>;

    explicit RecorderDeviceIo(IClock& clock);
    ~RecorderDeviceIo() override;

    // The recorder tests start from: one volume at `letter` on disk
    // `diskNumber`, firmware "1.05", its volume gone as soon as it accepts
    // BeginUpdate, and an update that takes no time.
    static RecorderConfig DefaultConfig(char letter, uint32_t diskNumber = 0);
    // A recorder on the bus, one entry per volume; a letter taken before is
    // given to the new recorder.
    RecorderModel& AddRecorder(char letter, uint32_t diskNumber = 0);
    RecorderModel& AddRecorder(RecorderConfig config);
    // The recorder with a volume at this letter (also while it is off the
    // bus); null after Remove.
    RecorderModel* Recorder(char drive);
    // The recorder is pulled out: later opens fail, open handles fail as not
    // ready. Its model stays valid for the test to inspect.
    void Remove(char drive);
    // Carries out what is due on the clock.
    void Advance();

    void SetVolumeHook(VolumeHook hook);
    void SetCommandHook(CommandHook hook);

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

    void AdvanceLocked();
    ScsiOutcome Send(char drive, const std::shared_ptr<RecorderModel>& model, uint32_t generation,
                     const ScsiRequest& request);
    std::optional<uint32_t> DiskNumber(char drive, RecorderModel& model, uint32_t generation);
    void Closed(char drive);

    IClock& m_clock;
    mutable std::recursive_mutex m_lock;
    std::map<char, std::shared_ptr<RecorderModel>> m_recorders;
    std::vector<std::shared_ptr<RecorderModel>> m_all; // removed ones too
    VolumeHook m_volumeHook;
    CommandHook m_commandHook;
    std::vector<Event> m_events;
    std::vector<Request> m_requests;
    std::vector<std::string> m_paths;
    int m_openHandles = 0;
};

} // namespace kfw::sim
