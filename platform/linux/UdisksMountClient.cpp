/*
 * Mounts a block device's filesystem through udisks2 on the system bus, making every bus call
 * through the SdBusLibrary function table. Mount opens a fresh Connection and asks the manager for
 * every block object path. It reads each object's DeviceNumber until one equals makedev(major,
 * minor), then calls Mount on that object's Filesystem interface. Bus errors are sorted by name
 * into NoService, NotKnownYet, AlreadyMounted or Failed, and Describe's text goes into detail.
 * Connection and CallResult free the bus, the reply and the error on every return path.
 */
#include "platform/linux/UdisksMountClient.h"

#include "platform/linux/SdBusLibrary.h"

#include <sys/sysmacros.h>

#include <cstring>
#include <optional>
#include <vector>

namespace kfw {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManager = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.UDisks2.Manager";
constexpr const char* kBlockInterface = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystemInterface = "org.freedesktop.UDisks2.Filesystem";

// An error with no name (none set) never matches.
bool ErrorIs(const SdBusLibrary::Error& error, const char* name) {
    return error.name != nullptr && std::strcmp(error.name, name) == 0;
}

std::string Describe(const SdBusLibrary::Error& error) {
    // Gives "name: message", or just the name when the message is empty, and "failed" when no name
    // was set.
    std::string text = error.name != nullptr ? error.name : "failed";
    if (error.message != nullptr && *error.message != '\0')
        text += std::string(": ") + error.message;
    return text;
}

// Nobody owns the service's name, or the bus cannot start it.
bool ServiceMissing(const SdBusLibrary::Error& error) {
    return ErrorIs(error, "org.freedesktop.DBus.Error.ServiceUnknown") ||
           ErrorIs(error, "org.freedesktop.DBus.Error.NameHasNoOwner") ||
           (error.name != nullptr && std::strncmp(error.name, "org.freedesktop.DBus.Error.Spawn.", 33) == 0);
}

// The object or its filesystem interface is not there (yet): the service
// takes a device up after udev has, and a filesystem only once it has seen
// it probed.
bool NotThereYet(const SdBusLibrary::Error& error) {
    return ErrorIs(error, "org.freedesktop.DBus.Error.UnknownObject") ||
           ErrorIs(error, "org.freedesktop.DBus.Error.UnknownInterface") ||
           ErrorIs(error, "org.freedesktop.DBus.Error.UnknownMethod");
}

class Connection {
public:
    explicit Connection(const SdBusLibrary& api) : m_api(api) {
        // Without a usable library no open is tried; a failed open leaves m_bus null, so Open()
        // reports false and the destructor closes nothing.
        if (m_api.Usable() && (m_api.openSystem(&m_bus) < 0 || m_bus == nullptr))
            m_bus = nullptr;
    }
    ~Connection() {
        if (m_bus != nullptr)
            m_api.flushCloseUnref(m_bus);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Open() const { return m_bus != nullptr; }
    SdBusLibrary::Bus* Bus() const { return m_bus; }

private:
    const SdBusLibrary& m_api;
    SdBusLibrary::Bus* m_bus = nullptr;
};

// Frees an sd_bus_error and a reply on every way out.
struct CallResult {
    explicit CallResult(const SdBusLibrary& library) : api(library) {}
    ~CallResult() {
        if (reply != nullptr)
            api.messageUnref(reply);
        // The error is freed whether or not the call set it.
        api.errorFree(&error);
    }
    CallResult(const CallResult&) = delete;
    CallResult& operator=(const CallResult&) = delete;

    const SdBusLibrary& api;
    SdBusLibrary::Error error;
    SdBusLibrary::Message* reply = nullptr;
    int rc = 0;
};

} // namespace

UdisksMountClient::UdisksMountClient(const SdBusLibrary& bus) : m_bus(bus) {}

MountResult UdisksMountClient::Mount(uint32_t major, uint32_t minor, std::string& detail) const {
    detail.clear();
    const Connection connection(m_bus);
    if (!connection.Open()) {
        // Both cases are NoService; detail tells a missing library from an unreachable bus.
        detail = m_bus.Usable() ? "no system bus" : "no libsystemd";
        return MountResult::NoService;
    }

    std::vector<std::string> blocks;
    {
        // Scoped so the listing reply is released before the property reads below; "a{sv}", 0
        // passes an empty options dictionary.
        CallResult listing(m_bus);
        listing.rc = m_bus.callMethod(connection.Bus(), kService, kManager, kManagerInterface, "GetBlockDevices",
                                      &listing.error, &listing.reply, "a{sv}", 0);
        if (listing.rc < 0) {
            detail = Describe(listing.error);
            return ServiceMissing(listing.error) ? MountResult::NoService : MountResult::Failed;
        }
        if (m_bus.enterContainer(listing.reply, 'a', "o") < 0) {
            detail = "unreadable block device list";
            return MountResult::Failed;
        }
        const char* path = nullptr;
        while (m_bus.messageRead(listing.reply, "o", &path) > 0 && path != nullptr) blocks.emplace_back(path);
        m_bus.exitContainer(listing.reply);
    }

    // DeviceNumber is a 64-bit 't' value packed the same way as makedev, so the two compare
    // directly.
    const uint64_t wanted = makedev(major, minor);
    std::optional<std::string> block;
    for (const std::string& path : blocks) {
        SdBusLibrary::Error error;
        uint64_t number = 0;
        const int rc = m_bus.getPropertyTrivial(connection.Bus(), kService, path.c_str(), kBlockInterface,
                                                "DeviceNumber", &error, 't', &number);
        // An object whose property cannot be read is skipped, and its error is freed right away
        // rather than piling up.
        m_bus.errorFree(&error);
        // The first object with the number wins; the scan stops there.
        if (rc >= 0 && number == wanted) {
            block = path;
            break;
        }
    }
    if (!block) {
        detail = "no block object with that device number";
        // The service may not yet hold an object for a device that udev already has, so this case
        // is NotKnownYet, not Failed.
        return MountResult::NotKnownYet;
    }

    CallResult mount(m_bus);
    mount.rc = m_bus.callMethod(connection.Bus(), kService, block->c_str(), kFilesystemInterface, "Mount", &mount.error,
                                &mount.reply, "a{sv}", 0);
    if (mount.rc < 0) {
        detail = Describe(mount.error);
        // Checked before the generic groups so an already mounted filesystem is not reported as a
        // failure.
        if (ErrorIs(mount.error, "org.freedesktop.UDisks2.Error.AlreadyMounted"))
            return MountResult::AlreadyMounted;
        if (NotThereYet(mount.error))
            return MountResult::NotKnownYet;
        return ServiceMissing(mount.error) ? MountResult::NoService : MountResult::Failed;
    }
    const char* mountPoint = nullptr;
    // The reply carries the mount point; if it cannot be read, detail stays empty but the result
    // is still Mounted.
    if (m_bus.messageRead(mount.reply, "s", &mountPoint) >= 0 && mountPoint != nullptr)
        detail = mountPoint;
    return MountResult::Mounted;
}

} // namespace kfw
