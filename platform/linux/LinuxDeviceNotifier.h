#pragma once
#include "platform/IDeviceNotifier.h"
#include "platform/linux/DeviceInterfaceRegistry.h"
#include "platform/linux/VolumeLetterTracker.h"

#include <string>

struct udev;
struct udev_monitor;
struct udev_device;

namespace kfw {

// Device changes of the machine, on the window's loop:
// - volumes: the mount table, watched with poll (a change of
//   /proc/self/mountinfo raises POLLPRI); the letters come from `volumes`
//   (the drive table's block-device drives) and those of vanished mounts
//   are remembered;
// - device interfaces: a libudev monitor of the usb (usb_device: a USB
//   device) and block (disk, partition) subsystems, posted only for
//   registered classes.
// Everything runs on the loop's thread; Start, Stop and the registrations
// are called there too.
class LinuxDeviceNotifier : public IDeviceNotifier {
public:
    struct Options {
        std::string mountInfoPath = "/proc/self/mountinfo";
        bool udev = true;
    };

    explicit LinuxDeviceNotifier(VolumeLetterTracker::Lister volumes);
    LinuxDeviceNotifier(VolumeLetterTracker::Lister volumes, Options options);
    ~LinuxDeviceNotifier() override;
    LinuxDeviceNotifier(const LinuxDeviceNotifier&) = delete;
    LinuxDeviceNotifier& operator=(const LinuxDeviceNotifier&) = delete;

    bool Start(IMessageLoop& loop) override;
    void Stop() override;
    uintptr_t RegisterInterface(DeviceInterfaceClass interfaceClass) override;
    void UnregisterInterface(uintptr_t handle) override;

private:
    void OnMountTableChanged();
    void OnUdevReady();
    void PostBlockMedium(udev_device* device, const char* action, const char* subsystem);
    bool StartUdev();

    Options m_options;
    VolumeLetterTracker m_volumes;
    DeviceInterfaceRegistry m_interfaces;
    IMessageLoop* m_loop = nullptr;
    int m_mountInfoFd = -1;
    uintptr_t m_mountWatch = 0;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    uintptr_t m_udevWatch = 0;
};

} // namespace kfw
