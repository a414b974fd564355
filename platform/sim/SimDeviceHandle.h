#pragma once
#include "platform/IDeviceIo.h"
#include "platform/sim/wire/SimWire.h"

#include <optional>
#include <string>

namespace kfw {

// An open sim volume: one connection to its endpoint. A connection that broke
// (the recorder went away, a reply never came) stays broken, as a handle of a
// removed device does.
class SimDeviceHandle : public IDeviceHandle {
public:
    // Takes ownership of a connected socket.
    explicit SimDeviceHandle(int fd);
    ~SimDeviceHandle() override;
    SimDeviceHandle(const SimDeviceHandle&) = delete;
    SimDeviceHandle& operator=(const SimDeviceHandle&) = delete;

    // Null when nothing listens at `endpoint`.
    static std::unique_ptr<SimDeviceHandle> Connect(const std::string& endpoint);

    ScsiOutcome Send(const ScsiRequest& request) override;
    std::optional<uint32_t> GetDiskNumber() override;
    // Exclusive use of the volume, as the recorder grants it; false while busy.
    bool LockVolume();
    bool UnlockVolume();
    // Asks the recorder to power its USB device off; true when it accepted.
    bool Eject();

private:
    // Sends one request and waits for its reply at most `waitMs` of real time.
    std::optional<simwire::Reply> Exchange(const simwire::Request& request, int waitMs, ScsiOutcome* failure);
    std::optional<uint32_t> Control(simwire::Kind kind);

    int m_fd;
};

} // namespace kfw
