#include "platform/linux/EjectUdisksClient.h"

#include <cctype>
#include <cstdio>
#include <dlfcn.h>

namespace kfw {

namespace {

// The few sd-bus entry points used, declared here so that the library is
// optional at run time. Errors are not collected (null sd_bus_error).
struct SdBus;
struct SdBusMessage;
using OpenSystemFn = int (*)(SdBus**);
using FlushCloseUnrefFn = SdBus* (*)(SdBus*);
using GetPropertyFn = int (*)(SdBus*, const char*, const char*, const char*, const char*, void*,
                              SdBusMessage**, const char*);
using CallMethodFn = int (*)(SdBus*, const char*, const char*, const char*, const char*, void*,
                             SdBusMessage**, const char*, ...);
using MessageReadFn = int (*)(SdBusMessage*, const char*, ...);
using MessageUnrefFn = SdBusMessage* (*)(SdBusMessage*);

constexpr const char* kService = "org.freedesktop.UDisks2";

struct SdBusApi {
    void* library = nullptr;
    OpenSystemFn openSystem = nullptr;
    FlushCloseUnrefFn flushCloseUnref = nullptr;
    GetPropertyFn getProperty = nullptr;
    CallMethodFn callMethod = nullptr;
    MessageReadFn messageRead = nullptr;
    MessageUnrefFn messageUnref = nullptr;

    SdBusApi() {
        library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return;
        openSystem = reinterpret_cast<OpenSystemFn>(dlsym(library, "sd_bus_open_system"));
        flushCloseUnref = reinterpret_cast<FlushCloseUnrefFn>(dlsym(library, "sd_bus_flush_close_unref"));
        getProperty = reinterpret_cast<GetPropertyFn>(dlsym(library, "sd_bus_get_property"));
        callMethod = reinterpret_cast<CallMethodFn>(dlsym(library, "sd_bus_call_method"));
        messageRead = reinterpret_cast<MessageReadFn>(dlsym(library, "sd_bus_message_read"));
        messageUnref = reinterpret_cast<MessageUnrefFn>(dlsym(library, "sd_bus_message_unref"));
    }
    ~SdBusApi() {
        if (library != nullptr) dlclose(library);
    }
    SdBusApi(const SdBusApi&) = delete;
    SdBusApi& operator=(const SdBusApi&) = delete;

    bool Usable() const {
        return openSystem && flushCloseUnref && getProperty && callMethod && messageRead && messageUnref;
    }
};

} // namespace

std::string EjectUdisksClient::BlockObjectPath(const std::string& diskName) {
    std::string path = "/org/freedesktop/UDisks2/block_devices/";
    for (unsigned char c : diskName) {
        if (std::isalnum(c)) {
            path += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "_%02x", c);
            path += escaped;
        }
    }
    return path;
}

std::optional<bool> EjectUdisksClient::PowerOff(const std::string& diskName) {
    const SdBusApi api;
    if (!api.Usable() || diskName.empty()) return std::nullopt;
    SdBus* bus = nullptr;
    if (api.openSystem(&bus) < 0 || bus == nullptr) return std::nullopt;

    std::optional<bool> result;
    SdBusMessage* reply = nullptr;
    const std::string block = BlockObjectPath(diskName);
    if (api.getProperty(bus, kService, block.c_str(), "org.freedesktop.UDisks2.Block", "Drive", nullptr,
                        &reply, "o") >= 0) {
        const char* drivePath = nullptr;
        if (api.messageRead(reply, "o", &drivePath) >= 0 && drivePath != nullptr && std::string(drivePath) != "/") {
            const std::string drive = drivePath;
            SdBusMessage* powerOffReply = nullptr;
            // An empty options dictionary: no interaction, default auth.
            const int rc = api.callMethod(bus, kService, drive.c_str(), "org.freedesktop.UDisks2.Drive",
                                          "PowerOff", nullptr, &powerOffReply, "a{sv}", 0);
            result = rc >= 0;
            if (powerOffReply != nullptr) api.messageUnref(powerOffReply);
        }
        api.messageUnref(reply);
    }
    api.flushCloseUnref(bus);
    return result;
}

} // namespace kfw
