/*
 * Turns inotify events in the virtual recorder's directory into device-change notices on a message
 * loop. Start opens a non-blocking inotify descriptor, arms the watches, snapshots the usb-
 * entries and registers the descriptor with the loop. Each readiness then runs OnChanged, which
 * drains the events, rearms the watches, diffs the folders against the last state and posts
 * removals before arrivals. Stop undoes the loop registration and closes the descriptor, and it
 * may run repeatedly, as Start and the destructor both call it.
 */
#include "platform/sim/SimDeviceNotifier.h"

#include "platform/IMessageLoop.h"
#include "platform/sim/wire/SimLayout.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>

namespace kfw {

namespace {

// Creations, deletions and renames in either direction change a listing; the *_SELF bits report
// that the watched folder itself went away.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;

// "a/b" gives "a", "/a" gives "/", and a bare name with no slash gives ".".
std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

// m_source is declared before m_volumes, so it is built before the tracker's lambda can read
// drives through it.
SimDeviceNotifier::SimDeviceNotifier(std::string directory, uid_t owner)
    : m_directory(std::move(directory)),
      m_owner(owner),
      m_source(m_directory, owner),
      m_volumes([this] { return m_source.Drives(); }) {}

// An unset or empty variable leaves nothing to watch, so no notifier is made; entries must belong
// to the effective user.
std::unique_ptr<SimDeviceNotifier> SimDeviceNotifier::FromEnvironment() {
    const char* dir = std::getenv(simlayout::kDirVariable);
    if (dir == nullptr || dir[0] == '\0')
        return nullptr;
    return std::make_unique<SimDeviceNotifier>(dir, geteuid());
}

SimDeviceNotifier::~SimDeviceNotifier() { Stop(); }

bool SimDeviceNotifier::Start(IMessageLoop& loop) {
    // Stopping first means a second Start closes the old descriptor and loop watch before making
    // new ones.
    Stop();
    m_inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotifyFd < 0)
        return false;
    m_loop = &loop;
    AddWatches();
    m_volumes.Reset();
    // This snapshot is the baseline OnChanged diffs against, so usb- entries present at Start are
    // not posted as arrivals.
    m_usbDevices = UsbDevices();
    // The callback captures this, so the loop watch must be removed before the notifier is
    // destroyed; the destructor does that through Stop.
    m_watch = loop.WatchFd(m_inotifyFd, POLLIN, [this](short) { OnChanged(); });
    return true;
}

void SimDeviceNotifier::Stop() {
    if (m_loop != nullptr && m_watch != 0)
        m_loop->Unwatch(m_watch);
    m_watch = 0;
    if (m_inotifyFd >= 0)
        close(m_inotifyFd);
    m_inotifyFd = -1;
    // Closing the descriptor drops every watch on it, so the parent watch id is only forgotten,
    // not removed.
    m_parentWatch = -1;
    m_loop = nullptr;
}

uintptr_t SimDeviceNotifier::RegisterInterface(DeviceInterfaceClass interfaceClass) {
    return m_interfaces.Register(interfaceClass);
}

void SimDeviceNotifier::UnregisterInterface(uintptr_t handle) { m_interfaces.Unregister(handle); }

void SimDeviceNotifier::AddWatches() {
    // Adding a watch twice keeps the one there, so this runs after every
    // change: a recorder started after the updater creates the folders late.
    // Until the directory exists its parent is watched for it; after that
    // the parent's other traffic (it may be /tmp) is of no interest.
    if (inotify_add_watch(m_inotifyFd, m_directory.c_str(), kWatchMask | IN_ONLYDIR) < 0) {
        // The parent is watched at most once; if adding it fails, -1 stays and a later call tries
        // again.
        if (m_parentWatch < 0)
            m_parentWatch =
                inotify_add_watch(m_inotifyFd, Parent(m_directory).c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    } else if (m_parentWatch >= 0) {
        inotify_rm_watch(m_inotifyFd, m_parentWatch);
        m_parentWatch = -1;
    }
    // Subfolders are added whether or not they exist yet; a failed add is ignored and retried on
    // the next change.
    for (const char* sub : {simlayout::kVolumesDir, simlayout::kDevicesDir}) {
        const std::string path = m_directory + "/" + sub;
        inotify_add_watch(m_inotifyFd, path.c_str(), kWatchMask | IN_ONLYDIR);
    }
}

std::set<std::string> SimDeviceNotifier::UsbDevices() const {
    std::set<std::string> devices;
    const std::string folder = m_directory + "/" + simlayout::kDevicesDir;
    // Shares the ownership test of the drive source, so a directory that fails it reports no USB
    // devices.
    if (!simlayout::IsPrivateDirectory(m_directory, m_owner) || !simlayout::IsPrivateDirectory(folder, m_owner))
        return devices;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return devices;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("usb-", 0) == 0)
            devices.insert(name);
    }
    closedir(dir);
    return devices;
}

void SimDeviceNotifier::OnChanged() {
    alignas(inotify_event) char buffer[4096];
    // Events serve only as a wake-up: the whole queue is drained and the folders are reread, so
    // what each event says does not matter.
    while (read(m_inotifyFd, buffer, sizeof buffer) > 0) {}
    AddWatches();

    const std::set<std::string> devices = UsbDevices();
    // Counted by name: with a baseline of {usb-a, usb-b} and now {usb-b, usb-c}, gone is 1 and
    // came is 1, giving one removal and one arrival post.
    size_t gone = 0;
    size_t came = 0;
    for (const std::string& name : m_usbDevices) gone += devices.count(name) == 0 ? 1 : 0;
    for (const std::string& name : devices) came += m_usbDevices.count(name) == 0 ? 1 : 0;
    m_usbDevices = devices;
    const VolumeLetterTracker::Change volumes = m_volumes.Refresh();

    // As a real recorder: the volume leaves before its disk and its USB
    // device, and arrives after them.
    VolumeLetterTracker::Post(*m_loop, VolumeLetterTracker::Change{0, volumes.removed});
    // One disk notice stands for any number of removed volumes, since removed is only tested
    // against zero.
    if (volumes.removed != 0)
        m_interfaces.Post(*m_loop, kDeviceRemoveComplete, DeviceInterfaceClass::Disk);
    for (size_t i = 0; i < gone; ++i)
        m_interfaces.Post(*m_loop, kDeviceRemoveComplete, DeviceInterfaceClass::UsbDevice);
    for (size_t i = 0; i < came; ++i) m_interfaces.Post(*m_loop, kDeviceArrival, DeviceInterfaceClass::UsbDevice);
    if (volumes.arrived != 0)
        m_interfaces.Post(*m_loop, kDeviceArrival, DeviceInterfaceClass::Disk);
    // Arrivals go out in their own Change, after the interface notices, mirroring the removal
    // half.
    VolumeLetterTracker::Post(*m_loop, VolumeLetterTracker::Change{volumes.arrived, 0});
}

} // namespace kfw
