#pragma once
// Device notices as short texts, collected from a loop, for the notifier tests.
#include "platform/IDeviceNotifier.h"
#include "platform/IMessageLoop.h"

#include <chrono>
#include <string>
#include <vector>

namespace kfw::test {

// A notice as a test reads it: "+E", "-EF", "+usb", "-disk".
inline std::string Describe(const WindowMessage& message) {
    if (message.message != kWmDeviceChange)
        return "?";
    std::string text = message.wParam == kDeviceArrival ? "+" : message.wParam == kDeviceRemoveComplete ? "-" : "?";
    const DeviceTarget target = DecodeDeviceTarget(message.lParam);
    if (target.kind == DeviceTargetKind::Volume) {
        for (int bit = 0; bit < 26; ++bit) {
            if ((target.unitMask & (1u << bit)) != 0)
                text += static_cast<char>('A' + bit);
        }
    } else {
        text += target.interfaceClass == DeviceInterfaceClass::UsbDevice ? "usb"
                : target.interfaceClass == DeviceInterfaceClass::Disk    ? "disk"
                                                                         : "other";
    }
    return text;
}

// Pumps the loop until `count` notices came (5 s of real time at most),
// then a little longer to catch any extra one.
inline std::vector<std::string> Collect(IMessageLoop& loop, size_t count) {
    std::vector<std::string> seen;
    const auto dispatch = [&](const WindowMessage& message) { seen.push_back(Describe(message)); };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.size() < count && std::chrono::steady_clock::now() < giveUp) loop.Pump(dispatch, 100);
    loop.Pump(dispatch, 0);
    loop.Pump(dispatch, 50);
    return seen;
}

} // namespace kfw::test
