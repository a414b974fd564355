/*
 * Simulates a recorder on Linux by laying out private directories and staging each volume as a
 * folder holding an ini file, an optional tmpfs root and a listening seqpacket socket. Volumes are
 * published or withdrawn by renaming them between the staging and volumes folders when the
 * RecorderModel hooks fire. A serving thread polls a stop eventfd, the update-file counters and
 * the listening sockets, and it spawns one worker per accepted connection. Each worker decodes
 * requests, answers them through the model under m_mutex and logs them. Delayed actions run on
 * timer workers that wait on the injected clock and are counted in m_pending for WaitIdle. Stop
 * sets m_stopping, signals the eventfd and joins every thread before it removes the entries.
 */
#include "sim/VirtualRecorder.h"

#include "platform/Win32Errors.h"
#include "platform/sim/wire/SimLayout.h"
#include "sim/Sha256.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace kfw::sim {
namespace {

// Start creates this name through the factory and holds it for holdMutexMs, and it reports a
// refusal when the factory says the mutex already existed.
constexpr const char* kInteropMutexName = "VX9_API_MUTEX";
// How finely a wait notices that the recorder stops.
constexpr uint64_t kWaitSliceMs = 20;

// The value after the switch covers any value outside the listed enumerators, so the log always
// gets some text.
const char* DirectionName(ScsiDirection d) {
    switch (d) {
    case ScsiDirection::None: return "none";
    case ScsiDirection::FromDevice: return "in";
    case ScsiDirection::ToDevice: return "out";
    }
    return "none";
}

const char* CallName(ScsiCall c) {
    switch (c) {
    case ScsiCall::Completed: return "completed";
    case ScsiCall::OsError: return "os-error";
    case ScsiCall::Timeout: return "timeout";
    case ScsiCall::TransportError: return "transport-error";
    }
    return "os-error";
}

const char* StateName(VirtualRecorder::State s) {
    switch (s) {
    case VirtualRecorder::State::Connected: return "connected";
    case VirtualRecorder::State::UpdateMode: return "update-mode";
    case VirtualRecorder::State::Disconnected: return "disconnected";
    }
    return "disconnected";
}

// Only the call and the error code are set, and the other fields keep ScsiOutcome's defaults.
ScsiOutcome OsFailure(uint32_t error) {
    ScsiOutcome o;
    o.call = ScsiCall::OsError;
    o.osError = error;
    return o;
}

// An existing directory is tolerated by mkdir, but it is then accepted only if
// simlayout::IsPrivateDirectory passes it for the effective user.
bool MakePrivateDir(const std::string& path, std::string* error) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    return simlayout::IsPrivateDirectory(path, geteuid(), error);
}

// Tells a live recorder from a leftover by connecting to its endpoint, because only a bound
// listener accepts. The socket is closed at once either way, and a path that cannot fit sun_path
// together with its terminating NUL counts as "nobody".
bool SomeoneListens(const std::string& endpoint) {
    sockaddr_un address{};
    if (endpoint.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    // The size + 1 bytes include the NUL, and they fit because the check above rejected any size
    // greater than or equal to sun_path.
    std::memcpy(address.sun_path, endpoint.c_str(), endpoint.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool listening = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return listening;
}

// symlink_status makes a dangling link count as present, and remove_all then removes the link
// itself. MNT_DETACH detaches even a busy tmpfs, and its failure when nothing is mounted is
// ignored.
void RemoveEntry(const std::string& entry) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(entry, ec)))
        return;
    // A tmpfs left by a recorder that died still covers root/.
    umount2((entry + "/" + simlayout::kRootName).c_str(), MNT_DETACH);
    fs::remove_all(entry, ec);
}

} // namespace

// Volumes keep the config's order, which ServeLoop's index arithmetic relies on. Every hook
// captures this, and the model runs the hooks with m_mutex already held.
VirtualRecorder::VirtualRecorder(RecorderConfig config, IClock& clock, EventLog& log, INamedMutexFactory* mutexes)
    : m_config(std::move(config)), m_clock(clock), m_log(log), m_mutexes(mutexes), m_model(m_config, clock) {
    for (const auto& v : m_config.volumes) m_volumes.push_back(Volume{v});
    RecorderModel::Hooks hooks;
    hooks.volumesUp = [this](State from, const std::string& reason) { Publish(from, reason); };
    hooks.volumesDown = [this](State from, State next, const std::string& reason) { Withdraw(from, next, reason); };
    hooks.applyUpdate = [this] { ApplyUpdateFolders(); };
    // The model asks to be advanced at an absolute tick. The timer thread is not under m_mutex, so
    // it takes the lock itself, and afterwards it wakes WaitIdle and WaitForState.
    hooks.due = [this](uint64_t tick) {
        ScheduleAt(tick, [this] {
            std::lock_guard<std::mutex> l(m_mutex);
            m_model.Advance();
            m_idle.notify_all();
        });
    };
    hooks.busyEnded = [this] { Log("busy", {EventLog::Text("state", "free")}); };
    m_model.SetHooks(std::move(hooks));
}

VirtualRecorder::~VirtualRecorder() { Stop(); }

// Log times count from the tick stored by Start, and before any Start they are raw clock ticks.
uint64_t VirtualRecorder::Now() { return m_clock.TickCount() - m_startTick; }

void VirtualRecorder::Log(const std::string& event, const std::vector<EventLog::Field>& fields) {
    m_log.Write(Now(), event, fields);
}

std::string VirtualRecorder::StagedEntry(char letter) const {
    return m_config.directory + "/" + simlayout::kStagingDir + "/" + letter;
}

std::string VirtualRecorder::PublishedEntry(char letter) const {
    return m_config.directory + "/" + simlayout::kVolumesDir + "/" + letter;
}

// Named after the first volume only, so volumes E and F share "usb-E".
std::string VirtualRecorder::UsbEntry() const {
    return m_config.directory + "/" + simlayout::kDevicesDir + "/usb-" + m_config.volumes.front().letter;
}

// Reads published under the lock, so the path matches where Publish or Withdraw last left the
// volume. An unknown letter gives an empty string, and UpdateFileCounter calls this from the
// serving thread.
std::string VirtualRecorder::RootPath(char letter) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Volume* v = FindVolume(letter);
    if (v == nullptr)
        return {};
    return (v->published ? PublishedEntry(letter) : StagedEntry(letter)) + "/" + simlayout::kRootName;
}

VirtualRecorder::Volume* VirtualRecorder::FindVolume(char letter) {
    for (auto& v : m_volumes)
        if (v.config.letter == letter)
            return &v;
    return nullptr;
}

const VirtualRecorder::Volume* VirtualRecorder::FindVolume(char letter) const {
    for (const auto& v : m_volumes)
        if (v.config.letter == letter)
            return &v;
    return nullptr;
}

VirtualRecorder::State VirtualRecorder::CurrentState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_model.CurrentState();
}

std::string VirtualRecorder::FirmwareVersion() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_model.Config().firmwareVersion;
}

// A live listener at the endpoint means another running recorder owns the entry. Otherwise the
// entry is a leftover and is removed, together with any tmpfs still covering its root.
bool VirtualRecorder::RemoveStale(const std::string& entry, std::string* error) {
    if (SomeoneListens(entry + "/" + simlayout::kEndpointName)) {
        *error = entry + " belongs to a recorder that is running";
        return false;
    }
    RemoveEntry(entry);
    return true;
}

// Steps run in order: clear stale published and staged entries, create the folders, write the ini,
// mount the tmpfs, then bind the socket. A failure leaves the earlier steps in place for Start's
// call to Stop to undo.
bool VirtualRecorder::PrepareVolume(Volume& volume, std::string* error) {
    const char letter = volume.config.letter;
    const std::string staged = StagedEntry(letter);
    if (!RemoveStale(PublishedEntry(letter), error) || !RemoveStale(staged, error))
        return false;
    const std::string root = staged + "/" + simlayout::kRootName;
    // Both mkdir calls expect fresh paths, and RemoveStale has just removed any old ones.
    if (mkdir(staged.c_str(), 0700) != 0 || mkdir(root.c_str(), 0700) != 0) {
        *error = staged + ": " + std::strerror(errno);
        return false;
    }
    simlayout::VolumeInfo info;
    info.letter = letter;
    info.type = m_config.type;
    info.usb = m_config.usb;
    info.diskNumber = volume.config.diskNumber;
    info.capacity = volume.config.capacity;
    // Only the file name is stored, for example "usb-E", not the full devices path.
    info.usbDevice = fs::path(UsbEntry()).filename();
    {
        std::ofstream ini(staged + "/" + simlayout::kIniName, std::ios::trunc);
        ini << simlayout::FormatVolumeIni(info);
        // Flushing before the stream closes is what lets a full disk or a write error surface as a
        // failure here.
        if (!ini.flush()) {
            *error = staged + ": cannot write " + simlayout::kIniName;
            return false;
        }
    }
    if (m_config.mountTmpfs) {
        // tmpfs reads a bare size as bytes, so a capacity of 1048576 gives
        // "size=1048576,mode=0700" and caps the volume at that size.
        const std::string options = "size=" + std::to_string(volume.config.capacity) + ",mode=0700";
        if (mount("kestrel-sim", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            *error = root + ": cannot mount a tmpfs: " + std::strerror(errno);
            return false;
        }
        volume.tmpfsMounted = true;
    }

    // The socket file sits inside the staged entry, so the publishing rename moves it too, and
    // hosts then connect through the published path to the same bound socket.
    const std::string endpoint = staged + "/" + simlayout::kEndpointName;
    sockaddr_un address{};
    if (endpoint.size() >= sizeof address.sun_path) {
        *error = endpoint + ": path too long for a socket";
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, endpoint.c_str(), endpoint.size() + 1);
    // The listener is non-blocking so that accept4 after poll cannot hang when a pending
    // connection vanishes. Accepted sockets get only SOCK_CLOEXEC and stay blocking.
    volume.listenFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (volume.listenFd < 0 ||
        bind(volume.listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(volume.listenFd, 64) != 0) {
        *error = endpoint + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// A null error is redirected to a local string. Failures before the eventfd exists return without
// cleanup, and later failures call Stop to close the sockets and remove partial entries.
bool VirtualRecorder::Start(std::string* error) {
    std::string ignored;
    if (error == nullptr)
        error = &ignored;
    // These are reset first so that a restarted recorder logs and waits from this start and is not
    // stopped at once.
    m_startTick = m_clock.TickCount();
    m_stopping = false;
    const auto& volumes = m_config.volumes;
    // The rules are one or two volumes, letters from D to Z, and distinct letters when there are
    // two.
    if (volumes.empty() || volumes.size() > 2) {
        *error = "a recorder has one or two volumes";
        return false;
    }
    for (const auto& v : volumes) {
        if (v.letter < 'D' || v.letter > 'Z') {
            *error = std::string("drive letter ") + v.letter + ": is not between D and Z";
            return false;
        }
    }
    if (volumes.size() == 2 && volumes[0].letter == volumes[1].letter) {
        *error = "the two volumes need different letters";
        return false;
    }
    if (m_config.directory.empty()) {
        *error = "no directory to publish in";
        return false;
    }
    const std::string& dir = m_config.directory;
    // Parents come first in this list, so each mkdir finds its parent already in place.
    for (const std::string& path : {dir, dir + "/" + simlayout::kVolumesDir, dir + "/" + simlayout::kDevicesDir,
                                    dir + "/" + simlayout::kStagingDir}) {
        if (!MakePrivateDir(path, error))
            return false;
    }
    // Only the first volume's published entry is checked here, and PrepareVolume then checks the
    // published and staged entries of every volume through RemoveStale.
    if (SomeoneListens(PublishedEntry(volumes.front().letter) + "/" + simlayout::kEndpointName)) {
        *error = std::string("drive ") + volumes.front().letter + ": is published by a recorder that is running";
        return false;
    }
    std::error_code ec;
    // Any leftover USB device file is dropped, because Publish creates it again when the recorder
    // connects, and errors are ignored.
    fs::remove(UsbEntry(), ec);

    // Stop writes to this counter and nothing reads it, so it stays readable and every poll
    // watching it, in ServeLoop and in each connection, wakes and exits.
    m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0) {
        *error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    // Stop also cleans up the volumes prepared before the failing one.
    for (auto& v : m_volumes) {
        if (!PrepareVolume(v, error)) {
            Stop();
            return false;
        }
    }
    if (m_config.holdMutexMs > 0) {
        if (m_mutexes == nullptr) {
            *error = "no mutex factory to hold the interop mutex with";
            Stop();
            return false;
        }
        NamedMutexResult held = m_mutexes->Create(kInteropMutexName);
        if (!held.handle) {
            *error = held.alreadyExisted ? "the interop mutex is held by another program"
                                         : "the interop mutex cannot be created";
            Stop();
            return false;
        }
        m_heldMutex = std::move(held.handle);
        Log("mutex", {EventLog::Text("name", kInteropMutexName), EventLog::Text("state", "held"),
                      EventLog::Number("for_ms", m_config.holdMutexMs)});
    }
    // Update folders are watched only when the unplug fault is configured.
    if (m_config.unplugAtFile > 0)
        WatchUpdateFolders();

    {
        // The release is scheduled relative to this moment, so the mutex is held for holdMutexMs
        // from here. Hooks fired by m_model.Start run under this lock, as Publish expects.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started = true;
        if (m_heldMutex) {
            Schedule(m_config.holdMutexMs, [this] {
                std::lock_guard<std::mutex> l(m_mutex);
                m_heldMutex.reset();
                Log("mutex", {EventLog::Text("name", kInteropMutexName), EventLog::Text("state", "released")});
            });
        }
        m_model.Start();
    }
    // The thread starts last because it reads m_volumes and m_fileCounters without locking, and
    // both must be complete by then.
    m_serveThread = std::thread([this] { ServeLoop(); });

    std::string drives;
    // Builds a comma-separated list, for example "E,F".
    for (const auto& v : volumes) drives += std::string(drives.empty() ? "" : ",") + v.letter;
    Log("ready", {EventLog::Text("dir", dir), EventLog::Text("drives", drives)});
    return true;
}

// A second call, or a call after a Start that failed before creating the eventfd, returns at the
// m_stopFd check, which makes Stop idempotent.
void VirtualRecorder::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The updater sees the volumes go before anything is torn down.
        if (m_started)
            m_model.Stop();
        m_started = false;
    }
    if (m_stopFd < 0)
        return;
    // m_stopping makes WaitUntil return false, so timers and executes blocked on the clock end.
    // The eventfd write wakes the threads blocked in poll.
    m_stopping = true;
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = write(m_stopFd, &one, sizeof one);
    // The serving thread is joined first so that no new connection worker is spawned while the
    // lists are taken.
    if (m_serveThread.joinable())
        m_serveThread.join();
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(m_workersMutex);
        workers.splice(workers.end(), m_connections);
        workers.splice(workers.end(), m_timers);
    }
    // The workers are joined outside m_workersMutex, because a finishing timer action may itself
    // call Spawn and take that lock.
    for (auto& w : workers) w.thread.join();

    // Sockets are closed before their entries go, and RemoveEntry detach-unmounts any tmpfs.
    for (auto& v : m_volumes) {
        if (v.listenFd >= 0)
            close(v.listenFd);
        v.listenFd = -1;
        RemoveEntry(PublishedEntry(v.config.letter));
        RemoveEntry(StagedEntry(v.config.letter));
        v.published = false;
        v.tmpfsMounted = false;
    }
    // The counters are destroyed only now, once the serving thread that polls their descriptors
    // has been joined.
    m_fileCounters.clear();
    close(m_stopFd);
    m_stopFd = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_heldMutex.reset();
        // Cleared so that any WaitIdle caller, woken below, returns after a stop.
        m_pending = 0;
    }
    m_idle.notify_all();
    Log("stopped", {});
}

// On a connect from Disconnected, the USB file is written in staging and renamed into the devices
// folder, so a reader never sees it half-written. A volume whose rename fails is logged and stays
// staged, and it is tried again at the next Publish.
void VirtualRecorder::Publish(State from, const std::string& reason) {
    if (from == State::Disconnected) {
        // The USB device arrives before its volumes, as on a real bus.
        const std::string usb = UsbEntry();
        const std::string staged =
            m_config.directory + "/" + simlayout::kStagingDir + "/" + fs::path(usb).filename().string();
        {
            std::ofstream out(staged, std::ios::trunc);
            // The longest text, with four hex digits each, is 22 characters plus the NUL, so it
            // fits in 32 bytes.
            char ids[32];
            std::snprintf(ids, sizeof ids, "vid=0x%04X\npid=0x%04X\n", m_config.usb.vendorId, m_config.usb.productId);
            out << ids;
        }
        if (std::rename(staged.c_str(), usb.c_str()) == 0)
            Log("usb", {EventLog::Text("device", fs::path(usb).filename()), EventLog::Text("state", "arrived")});
    }
    for (auto& v : m_volumes) {
        if (v.published)
            continue;
        const char letter = v.config.letter;
        if (std::rename(StagedEntry(letter).c_str(), PublishedEntry(letter).c_str()) != 0) {
            Log("error", {EventLog::Text("drive", std::string(1, letter)),
                          EventLog::Text("what", std::string("publish: ") + std::strerror(errno))});
            continue;
        }
        v.published = true;
        Log("volume", {EventLog::Text("drive", std::string(1, letter)), EventLog::Text("state", "up"),
                       EventLog::Text("reason", reason)});
    }
    m_idle.notify_all();
}

// This reverses Publish. The USB file is removed only on a transition into Disconnected from
// another state, and a state line is logged only when the state actually changes.
void VirtualRecorder::Withdraw(State from, State next, const std::string& reason) {
    for (auto& v : m_volumes) {
        if (!v.published)
            continue;
        const char letter = v.config.letter;
        if (std::rename(PublishedEntry(letter).c_str(), StagedEntry(letter).c_str()) != 0) {
            Log("error", {EventLog::Text("drive", std::string(1, letter)),
                          EventLog::Text("what", std::string("withdraw: ") + std::strerror(errno))});
            continue;
        }
        v.published = false;
        Log("volume", {EventLog::Text("drive", std::string(1, letter)), EventLog::Text("state", "down"),
                       EventLog::Text("reason", reason)});
    }
    if (next == State::Disconnected && from != State::Disconnected) {
        const std::string usb = UsbEntry();
        if (std::remove(usb.c_str()) == 0)
            Log("usb", {EventLog::Text("device", fs::path(usb).filename()), EventLog::Text("state", "removed")});
    }
    if (from != next)
        Log("state", {EventLog::Text("state", StateName(next)), EventLog::Text("reason", reason)});
    m_idle.notify_all();
}

// Runs under m_mutex as a model hook. Each volume's System/Update tree is read from wherever the
// volume currently is, and the files count across all volumes in one "applied" line with the
// model's firmware version.
void VirtualRecorder::ApplyUpdateFolders() {
    size_t count = 0;
    for (const auto& v : m_volumes) {
        const char letter = v.config.letter;
        const std::string root =
            (v.published ? PublishedEntry(letter) : StagedEntry(letter)) + "/" + simlayout::kRootName;
        const fs::path folder = fs::path(root) / "System" / "Update";
        std::error_code ec;
        // A real recorder's file system has no links: one in the volume
        // (where System or Update should be, or among the files) is never
        // followed, so applying reads and empties only the volume itself.
        if (!fs::is_directory(fs::symlink_status(fs::path(root) / "System", ec)) ||
            !fs::is_directory(fs::symlink_status(folder, ec)))
            continue;
        std::vector<fs::path> files;
        // The iteration stops at the first error. By default the iterator does not descend into
        // linked directories, and the symlink_status test below skips linked files.
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (fs::is_regular_file(it->symlink_status(ec)))
                files.push_back(it->path());
        }
        // Sorted so that the apply-file lines come out in the same order on every run.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            const auto size = fs::file_size(file, ec);
            const auto digest = Sha256OfFile(file);
            // A size of -1 marks a size the error code says was not read, and an empty sha256
            // marks a digest that could not be computed.
            Log("apply-file", {EventLog::Text("drive", std::string(1, letter)),
                               EventLog::Text("path", fs::relative(file, root, ec).generic_string()),
                               EventLog::Number("size", ec ? -1 : static_cast<int64_t>(size)),
                               EventLog::Text("sha256", digest.value_or(""))});
            ++count;
        }
        // Erased even when no file was found, so the folder is left empty after every apply.
        EraseAppliedLocked(folder);
    }
    Log("applied", {EventLog::Number("files", static_cast<int64_t>(count)),
                    EventLog::Text("version", m_model.Config().firmwareVersion)});
}

void VirtualRecorder::EraseAppliedLocked(const fs::path& folder) {
    // The recorder erases what it applied in its own time, as a real one
    // erases its flash after it answered: the folder's entries leave the
    // volume at once (a rename each, into the recorder's private staging
    // folder) and a worker deletes them, so the host's ExecuteUpdate is not
    // kept waiting for hundreds of unlinks. A volume on a file system of its
    // own (a tmpfs) cannot rename across; there the entries go in place.
    std::error_code ec;
    // Each call gets its own folder, erased-1, erased-2 and so on, so a worker still deleting an
    // earlier batch is not disturbed.
    const fs::path erased =
        fs::path(m_config.directory) / simlayout::kStagingDir / ("erased-" + std::to_string(++m_erasures));
    const bool staged = fs::create_directory(erased, ec);
    bool moved = false;
    // Listed first: renaming entries out of a folder while reading it may
    // skip some, which would then be applied again by the next update.
    std::vector<fs::path> entries;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        entries.push_back(it->path());
    // Each entry falls back on its own: when the folder could not be created or the rename fails,
    // for example across a tmpfs boundary, the entry is removed in place.
    for (const auto& entry : entries) {
        std::error_code one;
        if (staged)
            fs::rename(entry, erased / entry.filename(), one);
        if (!staged || one)
            fs::remove_all(entry, one);
        else
            moved = true;
    }
    // When nothing was moved, the empty folder is removed and no worker is spawned.
    if (!moved) {
        fs::remove(erased, ec);
        return;
    }
    // The worker goes on m_timers so that Stop joins it, but it does not touch m_pending, so
    // WaitIdle does not wait for the deletion.
    Spawn(m_timers, [erased] {
        std::error_code e;
        fs::remove_all(erased, e);
    });
}

// Each call first reaps the finished workers in the list. Their done flag is set as the last step,
// so the join returns promptly. done is shared, so the flag outlives both the thread and the list
// entry.
void VirtualRecorder::Spawn(std::list<Worker>& into, std::function<void()> body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(m_workersMutex);
    for (auto it = into.begin(); it != into.end();) {
        if (*it->done) {
            it->thread.join();
            it = into.erase(it);
        } else {
            ++it;
        }
    }
    into.push_back(Worker{std::thread([body = std::move(body), done] {
                              body();
                              *done = true;
                          }),
                          done});
}

void VirtualRecorder::Schedule(uint32_t delayMs, std::function<void()> action) {
    // The delay counts from now, not from whenever the thread gets to run.
    ScheduleAt(m_clock.TickCount() + delayMs, std::move(action));
}

// Callers hold m_mutex (Start and the model's due hook), so m_pending counts the timer before its
// thread exists. The worker decrements it even when a stop cuts the wait short, so WaitIdle still
// returns.
void VirtualRecorder::ScheduleAt(uint64_t due, std::function<void()> action) {
    ++m_pending;
    Spawn(m_timers, [this, due, action = std::move(action)] {
        if (WaitUntil(due))
            action();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_pending;
        }
        m_idle.notify_all();
    });
}

void VirtualRecorder::WaitIdle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait is woken by each timer's notify_all after it decrements, and by Stop.
    m_idle.wait(lock, [this] { return m_pending <= 0; });
}

// The guard is real time on the condition variable, not the injected clock. The result is the
// predicate's value, false if the state was not reached in time.
bool VirtualRecorder::WaitForState(State state, std::chrono::milliseconds guard) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_idle.wait_for(lock, guard, [this, state] { return m_model.CurrentState() == state; });
}

bool VirtualRecorder::Wait(uint64_t ms) { return WaitUntil(m_clock.TickCount() + ms); }

// Sleeps in slices of at most kWaitSliceMs. A deadline 50 ticks away sleeps 20, 20 and then 10. A
// deadline already past returns true at once unless stopping has begun.
bool VirtualRecorder::WaitUntil(uint64_t deadline) {
    while (!m_stopping) {
        const uint64_t now = m_clock.TickCount();
        if (now >= deadline)
            return true;
        m_clock.Sleep(static_cast<uint32_t>(std::min(deadline - now, kWaitSliceMs)));
    }
    return false;
}

// pollfd is rebuilt every round as [stop, counters..., listeners...], and the index arithmetic
// below depends on that layout. Poll is level-triggered, so a second pending connection on a
// listener is accepted in the next round.
void VirtualRecorder::ServeLoop() {
    while (!m_stopping) {
        std::vector<pollfd> fds;
        fds.push_back({m_stopFd, POLLIN, 0});
        for (const auto& counter : m_fileCounters) fds.push_back({counter->Fd(), POLLIN, 0});
        const size_t firstVolume = fds.size();
        for (const auto& v : m_volumes) fds.push_back({v.listenFd, POLLIN, 0});
        // Errors other than EINTR end serving for good, and the recorder accepts nothing more
        // until it stops.
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        bool filesAppeared = false;
        for (size_t i = 1; i < firstVolume; ++i) filesAppeared = filesAppeared || fds[i].revents != 0;
        // One recount covers any number of counters that fired in this round.
        if (filesAppeared)
            CountUpdateFiles();
        for (size_t i = firstVolume; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            const int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            simwire::SetBufferSizes(fd);
            // m_volumes and the listener slots share one order, so the offset from firstVolume
            // picks the volume's letter.
            const char letter = m_volumes[i - firstVolume].config.letter;
            uint32_t generation;
            bool refused;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The generation is fixed at accept, so a connection opened before a reconnect is
                // later answered as not ready through Alive.
                generation = m_model.Generation();
                refused = m_model.CurrentState() == State::Connected && !m_model.Open(letter);
            }
            if (refused) {
                // An open fault: the handle is dropped before it answers anything.
                close(fd);
                continue;
            }
            Spawn(m_connections, [this, fd, letter, generation] { Serve(fd, letter, generation); });
        }
    }
}

// The buffer holds one byte more than the largest valid request, so a longer packet, which
// seqpacket truncates, still arrives longer than any valid request. The stop signal, a peer close
// (0 bytes) or an error ends the loop, and the descriptor is closed here.
void VirtualRecorder::Serve(int fd, char letter, uint32_t generation) {
    std::vector<uint8_t> buffer(simwire::kRequestHeaderSize + simwire::kMaxTransfer + 1);
    while (!m_stopping) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        simwire::Reply reply;
        const auto request = simwire::DecodeRequest(buffer.data(), static_cast<size_t>(got));
        if (request) {
            reply = Handle(*request, letter, generation);
        } else {
            // Echo the kind when it can be read, so that the host matches the refusal.
            if (got >= 8)
                reply.kind = static_cast<simwire::Kind>(buffer[6] | (buffer[7] << 8));
            reply.outcome = OsFailure(win32::kInvalidParameter);
            Log("bad-request", {EventLog::Text("drive", std::string(1, letter)), EventLog::Number("bytes", got)});
        }
        const std::vector<uint8_t> packet = simwire::EncodeReply(reply);
        // MSG_NOSIGNAL turns a write to a closed peer into an error that ends this worker, instead
        // of a SIGPIPE that could end the process.
        if (send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) < 0)
            break;
    }
    close(fd);
}

// The lock is held through logging and Eject. A stale generation overrides every result with
// kNotReady and a value of 0. A live handle without a disk number gets kGenFailure. Unlock always
// reports 1.
simwire::Reply VirtualRecorder::Handle(const simwire::Request& request, char letter, uint32_t generation) {
    if (request.kind == simwire::Kind::Scsi)
        return HandleScsi(request, letter, generation);

    simwire::Reply reply;
    reply.kind = request.kind;
    reply.outcome.call = ScsiCall::Completed;
    std::string event;
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool alive = m_model.Alive(generation);
    switch (request.kind) {
    case simwire::Kind::DiskNumber: {
        event = "disk-number";
        const std::optional<uint32_t> disk = m_model.DiskNumber(letter, generation);
        if (disk)
            reply.value = *disk;
        else if (alive)
            reply.outcome = OsFailure(win32::kGenFailure);
        break;
    }
    case simwire::Kind::LockVolume:
        event = "lock";
        reply.value = m_model.Lock(generation) ? 1 : 0;
        break;
    case simwire::Kind::UnlockVolume:
        event = "unlock";
        reply.value = 1;
        break;
    case simwire::Kind::Eject:
        event = "eject";
        reply.value = m_model.AcceptsEject(generation) ? 1 : 0;
        break;
    // Scsi requests are routed to HandleScsi above, so this case only keeps the switch exhaustive.
    case simwire::Kind::Scsi: break;
    }
    if (!alive) {
        reply.outcome = OsFailure(win32::kNotReady);
        reply.value = 0;
    }
    Log(event, {EventLog::Text("drive", std::string(1, letter)), EventLog::Text("call", CallName(reply.outcome.call)),
                EventLog::Number("value", reply.value)});
    // Applied after the log line, so the eject is logged before its effects.
    if (request.kind == simwire::Kind::Eject && reply.value == 1)
        m_model.Eject(generation);
    return reply;
}

// The model answers first. While an execute is being waited out the lock is dropped, so other
// connections and timers run. Wait returns false on a stop, and FinishExecute turns that result
// into the final outcome.
simwire::Reply VirtualRecorder::HandleScsi(const simwire::Request& request, char letter, uint32_t generation) {
    simwire::Reply reply;
    reply.kind = simwire::Kind::Scsi;
    std::unique_lock<std::mutex> lock(m_mutex);
    RecorderModel::Reply answer = m_model.Scsi(request, generation);
    reply.outcome = answer.outcome;
    reply.inData = std::move(answer.data);
    if (answer.executeWaitMs) {
        // Other handles keep being answered while the recorder updates.
        lock.unlock();
        Log("execute",
            {EventLog::Text("drive", std::string(1, letter)), EventLog::Number("for_ms", m_config.executeMs)});
        const bool finished = Wait(*answer.executeWaitMs);
        lock.lock();
        reply.outcome = m_model.FinishExecute(finished);
    }
    LogScsi(letter, request, reply);
    return reply;
}

void VirtualRecorder::LogScsi(char letter, const simwire::Request& request, const simwire::Reply& reply) {
    const ScsiOutcome& o = reply.outcome;
    std::vector<EventLog::Field> fields = {
        EventLog::Text("drive", std::string(1, letter)),
        EventLog::Text("cdb", EventLog::Hex(request.cdb.data(), request.cdbLength)),
        EventLog::Text("direction", DirectionName(request.direction)),
        EventLog::Number("length", request.transferLength),
        EventLog::Number("timeout", request.timeoutSeconds),
        EventLog::Text("call", CallName(o.call)),
    };
    if (o.call == ScsiCall::Completed) {
        fields.push_back(EventLog::Number("status", o.scsiStatus));
        // Status 0x02 is CHECK CONDITION, where the sense key is the low four bits of byte 2 of
        // fixed-format sense data.
        if (o.scsiStatus == 0x02)
            fields.push_back(EventLog::Number("sense_key", o.sense[2] & 0x0F));
        fields.push_back(EventLog::Number("data", static_cast<int64_t>(reply.inData.size())));
    } else {
        fields.push_back(EventLog::Number("os_error", o.osError));
    }
    Log("scsi", fields);
}

// Each counter asks RootPath for the volume's path, so it follows the volume across publish and
// withdraw. A counter whose Start fails is dropped, and that volume's files then go uncounted.
void VirtualRecorder::WatchUpdateFolders() {
    for (const auto& v : m_volumes) {
        const char letter = v.config.letter;
        auto counter = std::make_unique<UpdateFileCounter>(
            std::function<std::string()>([this, letter] { return RootPath(letter); }));
        if (counter->Start())
            m_fileCounters.push_back(std::move(counter));
    }
    // Files already there count.
    CountUpdateFiles();
}

// The counters' Seen values are summed after draining. An unplugAtFile of 3 fires when the total
// goes from 2 to 4, but not on the next move from 4 to 5, so the unplug happens once per crossing.
void VirtualRecorder::CountUpdateFiles() {
    size_t seen = 0;
    for (const auto& counter : m_fileCounters) {
        counter->Drain();
        seen += counter->Seen();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Unplugged when the count passes the configured file, and only then:
    // a recorder that is not connected at that moment stays as it is.
    const bool reached = m_updateFilesSeen < m_config.unplugAtFile && seen >= m_config.unplugAtFile;
    m_updateFilesSeen = seen;
    if (reached && m_model.CurrentState() == State::Connected)
        m_model.Unplug();
}

} // namespace kfw::sim
