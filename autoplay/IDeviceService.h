#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The maker's device service, a separate program that can name the device
// behind a drive when its USB IDs cannot be found. Retries on a busy service
// and reconnection after a change of thread are the adapter's business.
class IDeviceService {
public:
    virtual ~IDeviceService() = default;
    // False when no service answers.
    virtual bool Connect() = 0;
    // The service's answer to a request about a device ("\\.\E:"); nullopt
    // when the request failed.
    virtual std::optional<std::vector<uint8_t>> ReceiveRequest(const std::string& devicePath, uint32_t requestCode,
                                                               uint32_t parameter) = 0;
};

// Request code asking for the device name (answer: up to 64 bytes of text).
inline constexpr uint32_t kDeviceServiceGetDeviceName = 2;
