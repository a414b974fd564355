#pragma once
#include <cstdint>

namespace kfw {
class IClock;
class ILibraryLoader;
class IWindowSystem;
} // namespace kfw

// Ports the closer needs; it reads the system class once at its start.
struct HotplugCloserContext {
    uint16_t osKind = 0; // m_nOsKind of the controller
    kfw::IClock* clock = nullptr;
    kfw::ILibraryLoader* libraries = nullptr;
    kfw::IWindowSystem* windows = nullptr;
};

// On the two old systems whose hot-plug component warns about a USB drive
// that vanished without being stopped (the recorder does exactly that while it
// updates), finds that warning window for up to ten seconds and makes it quit.
// Everywhere else it returns at once. Returns 0.
uint32_t HotplugWarningCloserThread(const HotplugCloserContext& context);
