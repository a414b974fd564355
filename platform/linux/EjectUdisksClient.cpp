/*
 * Talks to the udisks2 service through sd-bus functions looked up in libsystemd at run time, so a
 * machine without the library just sees the service as unavailable. Each public call builds its
 * own SystemBus, which loads the library and opens the system bus, then flushes and closes it when
 * the call returns. Available reads the manager's Version property, and Unmount calls
 * Filesystem.Unmount on the block's object path. PowerOff first reads the block's Drive property
 * and then calls PowerOff on that drive object.
 */
#include "platform/linux/EjectUdisksClient.h"

#include <cctype>
#include <cstdio>
#include <dlfcn.h>
#include <optional>

namespace kfw {

namespace {

// The few sd-bus entry points used, declared here so that the library is
// optional at run time.
struct SdBus;
struct SdBusMessage;
// Same layout as sd_bus_error.
struct SdBusError {
    // Starts empty; the library sets name and message only on failure, and errorFree releases what
    // it set.
    const char* name = nullptr;
    const char* message = nullptr;
    int needFree = 0;
};
using ErrorFreeFn = void (*)(SdBusError*);
using OpenSystemFn = int (*)(SdBus**);
using FlushCloseUnrefFn = SdBus* (*)(SdBus*);
using GetPropertyFn = int (*)(SdBus*, const char*, const char*, const char*, const char*, SdBusError*, SdBusMessage**,
                              const char*);
using CallMethodFn = int (*)(SdBus*, const char*, const char*, const char*, const char*, SdBusError*, SdBusMessage**,
                             const char*, ...);
using MessageReadFn = int (*)(SdBusMessage*, const char*, ...);
using MessageUnrefFn = SdBusMessage* (*)(SdBusMessage*);

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManager = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kNotMounted = "org.freedesktop.UDisks2.Error.NotMounted";

struct SdBusApi {
    void* library = nullptr;
    OpenSystemFn openSystem = nullptr;
    FlushCloseUnrefFn flushCloseUnref = nullptr;
    GetPropertyFn getProperty = nullptr;
    CallMethodFn callMethod = nullptr;
    MessageReadFn messageRead = nullptr;
    MessageUnrefFn messageUnref = nullptr;
    ErrorFreeFn errorFree = nullptr;

    SdBusApi() {
        // RTLD_NOW resolves every symbol at once so a broken library fails here rather than at a
        // later call; RTLD_LOCAL keeps its symbols out of later lookups.
        library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        openSystem = reinterpret_cast<OpenSystemFn>(dlsym(library, "sd_bus_open_system"));
        flushCloseUnref = reinterpret_cast<FlushCloseUnrefFn>(dlsym(library, "sd_bus_flush_close_unref"));
        getProperty = reinterpret_cast<GetPropertyFn>(dlsym(library, "sd_bus_get_property"));
        callMethod = reinterpret_cast<CallMethodFn>(dlsym(library, "sd_bus_call_method"));
        messageRead = reinterpret_cast<MessageReadFn>(dlsym(library, "sd_bus_message_read"));
        messageUnref = reinterpret_cast<MessageUnrefFn>(dlsym(library, "sd_bus_message_unref"));
        errorFree = reinterpret_cast<ErrorFreeFn>(dlsym(library, "sd_bus_error_free"));
    }
    ~SdBusApi() {
        if (library != nullptr)
            dlclose(library);
    }
    SdBusApi(const SdBusApi&) = delete;
    SdBusApi& operator=(const SdBusApi&) = delete;

    // A single missing symbol makes the whole set unusable, and SystemBus then never opens a
    // connection.
    bool Usable() const {
        return openSystem && flushCloseUnref && getProperty && callMethod && messageRead && messageUnref && errorFree;
    }
};

// One connection to the system bus for one request.
class SystemBus {
public:
    SystemBus() {
        // When the library is not usable no open is tried and m_bus stays null, so Open reports
        // false and no function pointer gets called.
        if (m_api.Usable() && (m_api.openSystem(&m_bus) < 0 || m_bus == nullptr))
            m_bus = nullptr;
    }
    ~SystemBus() {
        if (m_bus != nullptr)
            m_api.flushCloseUnref(m_bus);
    }
    SystemBus(const SystemBus&) = delete;
    SystemBus& operator=(const SystemBus&) = delete;

    bool Open() const { return m_bus != nullptr; }
    const SdBusApi& Api() const { return m_api; }
    SdBus* Bus() const { return m_bus; }

    // A method of the service without arguments but an empty options
    // dictionary (no interaction, default authorisation). The error's name
    // when it failed, empty when it succeeded.
    std::optional<std::string> CallWithOptions(const std::string& object, const char* interface,
                                               const char* method) const {
        SdBusError error;
        SdBusMessage* reply = nullptr;
        // The signature "a{sv}" with a count of 0 sends an empty options dictionary; the reply is
        // released unread, since only the return code and error name matter.
        const int rc = m_api.callMethod(m_bus, kService, object.c_str(), interface, method, &error, &reply, "a{sv}", 0);
        if (reply != nullptr)
            m_api.messageUnref(reply);
        std::optional<std::string> failure;
        if (rc < 0)
            failure = error.name != nullptr ? error.name : "failed";
        // Called on both paths; the error name has already been copied into failure before the
        // error is freed.
        m_api.errorFree(&error);
        return failure;
    }

private:
    SdBusApi m_api;
    SdBus* m_bus = nullptr;
};

} // namespace

std::string EjectUdisksClient::BlockObjectPath(const std::string& diskName) {
    std::string path = "/org/freedesktop/UDisks2/block_devices/";
    for (unsigned char c : diskName) {
        if (std::isalnum(c)) {
            path += static_cast<char>(c);
        } else {
            char escaped[4];
            // Every other byte becomes an underscore and two lower-case hex digits, so "dm-0"
            // gives "dm_2d0"; four bytes hold those three characters and the terminator.
            std::snprintf(escaped, sizeof escaped, "_%02x", c);
            path += escaped;
        }
    }
    return path;
}

bool EjectUdisksClient::Available() {
    const SystemBus bus;
    if (!bus.Open())
        return false;
    SdBusError error;
    SdBusMessage* reply = nullptr;
    const int rc = bus.Api().getProperty(bus.Bus(), kService, kManager, "org.freedesktop.UDisks2.Manager", "Version",
                                         &error, &reply, "s");
    if (reply != nullptr)
        bus.Api().messageUnref(reply);
    bus.Api().errorFree(&error);
    // Only whether the property could be read counts; the version string itself is never read.
    return rc >= 0;
}

bool EjectUdisksClient::Unmount(const std::string& blockName) {
    const SystemBus bus;
    if (!bus.Open() || blockName.empty())
        return false;
    const auto failure =
        bus.CallWithOptions(BlockObjectPath(blockName), "org.freedesktop.UDisks2.Filesystem", "Unmount");
    // Gone already is what was wanted.
    return !failure || *failure == kNotMounted;
}

bool EjectUdisksClient::PowerOff(const std::string& diskName) {
    const SystemBus bus;
    if (!bus.Open() || diskName.empty())
        return false;
    std::string drive;
    SdBusMessage* reply = nullptr;
    const std::string block = BlockObjectPath(diskName);
    // The drive's object path comes from the block's Drive property; any failure here leaves drive
    // empty, and PowerOff then returns false.
    if (bus.Api().getProperty(bus.Bus(), kService, block.c_str(), "org.freedesktop.UDisks2.Block", "Drive", nullptr,
                              &reply, "o") >= 0) {
        const char* drivePath = nullptr;
        if (bus.Api().messageRead(reply, "o", &drivePath) >= 0 && drivePath != nullptr)
            drive = drivePath;
        bus.Api().messageUnref(reply);
    }
    // "/" is the service's way of saying the block has no drive.
    if (drive.empty() || drive == "/")
        return false;
    // CallWithOptions yields nullopt on success, so the negation is true only when the power-off
    // succeeded.
    return !bus.CallWithOptions(drive, "org.freedesktop.UDisks2.Drive", "PowerOff");
}

} // namespace kfw
