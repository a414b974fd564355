#pragma once
#include <cstdint>

namespace kfw {

class IMessageLoop;

// Window message that carries a device change; wParam is the event
// (kDeviceArrival or kDeviceRemoveComplete), lParam the encoded target
// (EncodeDeviceTarget).
inline constexpr uint32_t kWmDeviceChange = 0x0219;
inline constexpr uintptr_t kDeviceArrival = 0x8000;
inline constexpr uintptr_t kDeviceRemoveComplete = 0x8004;

// What a device change is about: a volume (with the letters it concerns) or a
// device interface of a class.
enum class DeviceTargetKind : uint32_t {
    Volume = 2,
    DeviceInterface = 5,
};

enum class DeviceInterfaceClass : uint32_t {
    Other = 0,
    UsbDevice = 1, // a USB device as a whole
    Disk = 2,      // a disk (the recorder's medium)
    // A disk or partition that came or went, or a disk whose medium was
    // changed (posted as an arrival): where new filesystems show up.
    BlockMedium = 3,
};

struct DeviceTarget {
    DeviceTargetKind kind = DeviceTargetKind::Volume;
    // Volume: bit n set for drive 'A' + n.
    uint32_t unitMask = 0;
    // Device interface: its class.
    DeviceInterfaceClass interfaceClass = DeviceInterfaceClass::Other;
};

// A change packed into a message parameter, so that it travels through any
// window's queue by Post.
inline intptr_t EncodeDeviceTarget(const DeviceTarget& target) {
    const uint64_t low = target.kind == DeviceTargetKind::Volume ? (target.unitMask & 0x03FFFFFFu)
                                                                 : static_cast<uint32_t>(target.interfaceClass);
    return static_cast<intptr_t>((static_cast<uint64_t>(target.kind) << 32) | low);
}

inline DeviceTarget DecodeDeviceTarget(intptr_t lParam) {
    const uint64_t value = static_cast<uint64_t>(lParam);
    DeviceTarget target;
    target.kind = static_cast<DeviceTargetKind>(value >> 32);
    if (target.kind == DeviceTargetKind::Volume)
        target.unitMask = static_cast<uint32_t>(value & 0x03FFFFFFu);
    else
        target.interfaceClass = static_cast<DeviceInterfaceClass>(value & 0xFFFFFFFFu);
    return target;
}

// The system's device changes for one window. Once started, it posts a
// kWmDeviceChange message to the window's loop for every volume that arrives
// or is removed (with its drive letter, also for a volume whose mount has
// already vanished), and for every device interface of a registered class
// that arrives or is removed. The messages are handled on the window's
// thread like any other.
class IDeviceNotifier {
public:
    virtual ~IDeviceNotifier() = default;
    // Starts the volume notices to `loop`; false when nothing can be watched.
    // `loop` must outlive Stop.
    virtual bool Start(IMessageLoop& loop) = 0;
    virtual void Stop() = 0;
    // Adds notices of a device-interface class; 0 when it cannot.
    virtual uintptr_t RegisterInterface(DeviceInterfaceClass interfaceClass) = 0;
    virtual void UnregisterInterface(uintptr_t handle) = 0;
};

} // namespace kfw
