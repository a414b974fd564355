/*
 * Reports volume and device-interface changes on a message loop from two sources: a POLLPRI watch
 * on the mount info file and a libudev netlink monitor. Start first tears down any earlier state
 * and fails only when neither source could be set up, leaving no loop behind. A mount-table change
 * refreshes the volume tracker and posts its result; each udev event may post a USB-device or disk
 * arrival or removal through the registry, and a block-medium notice for disks and partitions.
 * Stop releases each resource and resets it to its empty value, so calling it twice does nothing
 * more.
 */
#include "platform/linux/LinuxDeviceNotifier.h"

#include "platform/IMessageLoop.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace kfw {

LinuxDeviceNotifier::LinuxDeviceNotifier(VolumeLetterTracker::Lister volumes)
    : LinuxDeviceNotifier(std::move(volumes), Options{}) {}

LinuxDeviceNotifier::LinuxDeviceNotifier(VolumeLetterTracker::Lister volumes, Options options)
    : m_options(std::move(options)), m_volumes(std::move(volumes)) {}

LinuxDeviceNotifier::~LinuxDeviceNotifier() { Stop(); }

bool LinuxDeviceNotifier::Start(IMessageLoop& loop) {
    // Stopping first releases the descriptor, monitor and watches of an earlier Start.
    Stop();
    m_loop = &loop;
    m_volumes.Reset();
    m_mountInfoFd = open(m_options.mountInfoPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_mountInfoFd >= 0) {
        m_mountWatch = loop.WatchFd(m_mountInfoFd, POLLPRI, [this](short) { OnMountTableChanged(); });
    }
    // A udev failure alone does not fail Start while the mount table is watched.
    const bool udevWatched = m_options.udev && StartUdev();
    if (m_mountInfoFd < 0 && !udevWatched) {
        m_loop = nullptr;
        return false;
    }
    return true;
}

bool LinuxDeviceNotifier::StartUdev() {
    m_udev = udev_new();
    if (m_udev == nullptr)
        return false;
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    // The first step that fails skips the rest; the cleanup below frees whatever was already made.
    if (m_monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "block", "disk") < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "block", "partition") < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0) {
        if (m_monitor != nullptr)
            udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
        udev_unref(m_udev);
        m_udev = nullptr;
        return false;
    }
    // Relies on m_loop having been set by Start before this is called.
    m_udevWatch = m_loop->WatchFd(udev_monitor_get_fd(m_monitor), POLLIN, [this](short) { OnUdevReady(); });
    return true;
}

void LinuxDeviceNotifier::Stop() {
    if (m_loop != nullptr) {
        // A watch id of 0 means none was made.
        if (m_mountWatch != 0)
            m_loop->Unwatch(m_mountWatch);
        if (m_udevWatch != 0)
            m_loop->Unwatch(m_udevWatch);
    }
    m_mountWatch = 0;
    m_udevWatch = 0;
    if (m_mountInfoFd >= 0)
        close(m_mountInfoFd);
    m_mountInfoFd = -1;
    if (m_monitor != nullptr)
        udev_monitor_unref(m_monitor);
    m_monitor = nullptr;
    if (m_udev != nullptr)
        udev_unref(m_udev);
    m_udev = nullptr;
    m_loop = nullptr;
}

uintptr_t LinuxDeviceNotifier::RegisterInterface(DeviceInterfaceClass interfaceClass) {
    return m_interfaces.Register(interfaceClass);
}

void LinuxDeviceNotifier::UnregisterInterface(uintptr_t handle) { m_interfaces.Unregister(handle); }

void LinuxDeviceNotifier::OnMountTableChanged() {
    // Reading the file to its end acknowledges the change on kernels that
    // keep POLLPRI raised until then.
    char buffer[4096];
    // Rewinds because the previous notice left the position at the end of the file.
    lseek(m_mountInfoFd, 0, SEEK_SET);
    while (read(m_mountInfoFd, buffer, sizeof buffer) > 0) {}
    VolumeLetterTracker::Post(*m_loop, m_volumes.Refresh());
}

void LinuxDeviceNotifier::OnUdevReady() {
    // The monitor's socket does not block: take every queued event.
    while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
        const char* action = udev_device_get_action(device);
        const char* subsystem = udev_device_get_subsystem(device);
        const char* devtype = udev_device_get_devtype(device);
        // Stays 0 for any action but "add" and "remove", such as "change", which then posts no
        // interface notice.
        uintptr_t event = 0;
        if (action != nullptr && std::strcmp(action, "add") == 0)
            event = kDeviceArrival;
        else if (action != nullptr && std::strcmp(action, "remove") == 0)
            event = kDeviceRemoveComplete;
        DeviceInterfaceClass interfaceClass = DeviceInterfaceClass::Other;
        if (subsystem != nullptr && devtype != nullptr) {
            // Partitions stay Other, so they reach only PostBlockMedium.
            if (std::strcmp(subsystem, "usb") == 0 && std::strcmp(devtype, "usb_device") == 0)
                interfaceClass = DeviceInterfaceClass::UsbDevice;
            else if (std::strcmp(subsystem, "block") == 0 && std::strcmp(devtype, "disk") == 0)
                interfaceClass = DeviceInterfaceClass::Disk;
        }
        if (event != 0 && interfaceClass != DeviceInterfaceClass::Other)
            m_interfaces.Post(*m_loop, event, interfaceClass);
        PostBlockMedium(device, action, subsystem);
        udev_device_unref(device);
    }
}

void LinuxDeviceNotifier::PostBlockMedium(udev_device* device, const char* action, const char* subsystem) {
    if (action == nullptr || subsystem == nullptr || std::strcmp(subsystem, "block") != 0)
        return;
    // A medium change comes as a "change" of the disk that says so; other
    // changes (udevd's own after a writer closes the device, an unmount)
    // bring no new medium.
    const char* mediaChange = udev_device_get_property_value(device, "DISK_MEDIA_CHANGE");
    // Applies to disks and partitions alike; an "add" always counts as a new medium.
    if (std::strcmp(action, "add") == 0 ||
        (std::strcmp(action, "change") == 0 && mediaChange != nullptr && std::strcmp(mediaChange, "1") == 0))
        m_interfaces.Post(*m_loop, kDeviceArrival, DeviceInterfaceClass::BlockMedium);
    else if (std::strcmp(action, "remove") == 0)
        m_interfaces.Post(*m_loop, kDeviceRemoveComplete, DeviceInterfaceClass::BlockMedium);
}

} // namespace kfw
