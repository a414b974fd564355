#pragma once

namespace kfw {

class IClock;
class ISystemInfo;
class INamedMutexFactory;
class IFileSystem;
class IResources;
class ILibraryLoader;
class IMessageBox;
class IDeviceIo;
class IUsbIdentity;
class IVolumeControl;
class IRegistry;
class IWindowSystem;
class IDeviceNotifier;
class IStopRequest;

// The ports the system's logic reaches the outside world through. One bundle
// is made at start (real adapters) or by a test (fakes) and handed down; the
// bundle owns nothing.
struct Platform {
    IClock* clock = nullptr;
    ISystemInfo* system = nullptr;
    INamedMutexFactory* mutexes = nullptr;
    IFileSystem* files = nullptr;
    IResources* resources = nullptr;
    ILibraryLoader* libraries = nullptr;
    IMessageBox* messages = nullptr;
    IDeviceIo* devices = nullptr;
    IUsbIdentity* usb = nullptr;
    IVolumeControl* volumes = nullptr;
    IRegistry* registry = nullptr;
    IWindowSystem* windows = nullptr;
    IDeviceNotifier* deviceEvents = nullptr;
    IStopRequest* stop = nullptr; // null: nobody asks the run to stop
};

} // namespace kfw
