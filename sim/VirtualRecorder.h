#pragma once
#include "platform/IClock.h"
#include "platform/INamedMutexFactory.h"
#include "platform/sim/wire/SimWire.h"
#include "sim/EventLog.h"
#include "sim/RecorderCommandSet.h"
#include "sim/RecorderConfig.h"
#include "sim/RecorderModel.h"
#include "sim/UpdateFileCounter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kfw::sim {

// One recorder with one or two volumes, published in a directory the
// updater's sim drive source reads. Every wait goes through the clock, so a
// test runs it on a clock that does not really sleep.
class VirtualRecorder {
public:
    using State = RecorderModel::State;

    // `mutexes` may be null when the config holds no mutex.
    VirtualRecorder(RecorderConfig config, IClock& clock, EventLog& log, INamedMutexFactory* mutexes = nullptr);
    ~VirtualRecorder();
    VirtualRecorder(const VirtualRecorder&) = delete;
    VirtualRecorder& operator=(const VirtualRecorder&) = delete;

    // Prepares the directory, publishes the volumes and logs "ready".
    bool Start(std::string* error);
    // Withdraws the volumes and removes their entries; idempotent.
    void Stop();

    // Blocks until no delayed action (volume drop, reconnect, end of a busy
    // time) is pending.
    void WaitIdle();
    // Blocks until the recorder is in `state`; false when `guard` of real time
    // passed first (a watchdog for tests, not a delay).
    bool WaitForState(State state, std::chrono::milliseconds guard);

    State CurrentState() const;
    std::string FirmwareVersion() const;
    // Where the volume's files are now, published or not.
    std::string RootPath(char letter) const;
    std::string PublishedEntry(char letter) const;
    std::string UsbEntry() const;

private:
    struct Volume {
        VolumeConfig config;
        int listenFd = -1;
        bool published = false;
        bool tmpfsMounted = false;
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    bool PrepareVolume(Volume& volume, std::string* error);
    bool RemoveStale(const std::string& entry, std::string* error);

    // What the model's changes mean for the files; called with m_mutex held.
    void Publish(State from, const std::string& reason);
    void Withdraw(State from, State next, const std::string& reason);
    void ApplyUpdateFolders();

    void ServeLoop();
    void Serve(int fd, char letter, uint32_t generation);
    simwire::Reply Handle(const simwire::Request& request, char letter, uint32_t generation);
    simwire::Reply HandleScsi(const simwire::Request& request, char letter, uint32_t generation);
    void LogScsi(char letter, const simwire::Request& request, const simwire::Reply& reply);

    // Runs `action` after `delayMs` (at `tick`) on its own thread, unless
    // stopping first.
    void Schedule(uint32_t delayMs, std::function<void()> action);
    void ScheduleAt(uint64_t tick, std::function<void()> action);
    void Spawn(std::list<Worker>& into, std::function<void()> body);
    // Empties an applied update folder; the caller holds m_mutex.
    void EraseAppliedLocked(const std::filesystem::path& folder);
    // Waits `ms` on the clock; false when the recorder stops meanwhile.
    bool Wait(uint64_t ms);
    bool WaitUntil(uint64_t tick);

    // Counting the update files as they appear, for the unplug fault.
    void WatchUpdateFolders();
    // Takes in what the counters saw; unplugs when the count reaches the
    // configured file.
    void CountUpdateFiles();

    Volume* FindVolume(char letter);
    const Volume* FindVolume(char letter) const;
    std::string StagedEntry(char letter) const;
    uint64_t Now();
    void Log(const std::string& event, const std::vector<EventLog::Field>& fields);

    RecorderConfig m_config;
    IClock& m_clock;
    EventLog& m_log;
    INamedMutexFactory* m_mutexes;
    uint64_t m_startTick = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::vector<Volume> m_volumes;
    RecorderModel m_model; // guarded by m_mutex
    uint64_t m_erasures = 0;
    bool m_started = false;
    size_t m_updateFilesSeen = 0;
    std::unique_ptr<INamedMutex> m_heldMutex;
    int m_pending = 0;

    std::atomic<bool> m_stopping{false};
    int m_stopFd = -1;
    // One per volume; made before the serving thread starts, read by it.
    std::vector<std::unique_ptr<UpdateFileCounter>> m_fileCounters;
    std::thread m_serveThread;
    std::mutex m_workersMutex;
    std::list<Worker> m_connections;
    std::list<Worker> m_timers;
};

} // namespace kfw::sim
