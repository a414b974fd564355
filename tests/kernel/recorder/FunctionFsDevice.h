#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace kfw::kernellane {

// A USB mass-storage interface (bulk IN + bulk OUT, Bulk-Only Transport)
// served from user space through a mounted FunctionFS instance, and the
// gadget's place on the bus (its UDC binding in configfs).
class FunctionFsDevice {
public:
    using Logger = std::function<void(const std::string& what)>;

    // `ffsDir`: the FunctionFS mount; `udcFile`: the gadget's UDC attribute;
    // `udcName`: the controller to bind to; `maxLun`: the answer to Get Max LUN.
    FunctionFsDevice(std::string ffsDir, std::string udcFile, std::string udcName, uint8_t maxLun, Logger log);
    ~FunctionFsDevice();
    FunctionFsDevice(const FunctionFsDevice&) = delete;
    FunctionFsDevice& operator=(const FunctionFsDevice&) = delete;

    // Writes the descriptors and opens the endpoints; false with `error` set.
    bool Open(std::string* error);

    // The USB IDs the gadget shows from its next binding on.
    bool SetIds(uint16_t vendorId, uint16_t productId);
    // Plugs the device into the bus, or pulls it out.
    bool Bind();
    bool Unbind();

    // One transfer from the host (a command wrapper); blocks until the host
    // configured the device. -1 with errno when interrupted or disabled.
    ssize_t ReadCommand(uint8_t* buffer, size_t size);
    bool ReadData(uint8_t* buffer, size_t size);
    bool WriteData(const uint8_t* buffer, size_t size);
    // Halts the bulk IN endpoint once the host took what was sent before:
    // the host clears the halt and reads the status. A device about to leave
    // the bus uses it to know that its last status reached the host.
    bool HaltIn();

private:
    void ControlLoop(std::stop_token stop);
    void OnSetup(const void* setup);

    std::string m_dir;
    std::string m_udcFile;
    std::string m_udcName;
    uint8_t m_maxLun;
    Logger m_log;
    int m_ep0 = -1;
    int m_in = -1;
    int m_out = -1;
    int m_stopFd = -1;
    std::jthread m_control;
};

} // namespace kfw::kernellane
