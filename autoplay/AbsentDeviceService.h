#pragma once
#include "autoplay/IDeviceService.h"

// Linux has no device service of the maker: connecting always fails, so a
// drive without USB IDs is never taken for a recorder.
class AbsentDeviceService : public IDeviceService {
public:
    bool Connect() override { return false; }
    std::optional<std::vector<uint8_t>> ReceiveRequest(const std::string&, uint32_t, uint32_t) override {
        return std::nullopt;
    }
};
