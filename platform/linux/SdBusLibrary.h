#pragma once
#include <cstdint>

namespace kfw {

// The few entry points of libsystemd's sd-bus that the disk manager's
// clients use, loaded once with dlopen: machines without the library (or
// without a system bus) simply have no disk manager to talk to. Loaded when
// made, so that a thread that talks to the bus never has to load anything.
class SdBusLibrary {
public:
    struct Bus;
    struct Message;
    // Same layout as sd_bus_error.
    struct Error {
        const char* name = nullptr;
        const char* message = nullptr;
        int needFree = 0;
    };

    SdBusLibrary();
    ~SdBusLibrary();
    SdBusLibrary(const SdBusLibrary&) = delete;
    SdBusLibrary& operator=(const SdBusLibrary&) = delete;

    bool Usable() const;

    int (*openSystem)(Bus**) = nullptr;
    Bus* (*flushCloseUnref)(Bus*) = nullptr;
    int (*callMethod)(Bus*, const char*, const char*, const char*, const char*, Error*, Message**, const char*,
                      ...) = nullptr;
    int (*getPropertyTrivial)(Bus*, const char*, const char*, const char*, const char*, Error*, char, void*) = nullptr;
    int (*messageRead)(Message*, const char*, ...) = nullptr;
    int (*enterContainer)(Message*, char, const char*) = nullptr;
    int (*exitContainer)(Message*) = nullptr;
    Message* (*messageUnref)(Message*) = nullptr;
    void (*errorFree)(Error*) = nullptr;

private:
    void* m_library = nullptr;
};

} // namespace kfw
