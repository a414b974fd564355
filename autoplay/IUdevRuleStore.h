#pragma once
#include <optional>
#include <string>

// The folder of runtime udev rules (/run/udev/rules.d): rules there apply to
// devices that arrive from then on and vanish with a reboot.
class IUdevRuleStore {
public:
    virtual ~IUdevRuleStore() = default;
    // Puts the whole file in place at once; readers never see half of it.
    virtual bool Write(const std::string& fileName, const std::string& text) = 0;
    // True when the file is gone afterwards, also when it was never there.
    virtual bool Remove(const std::string& fileName) = 0;
    virtual std::optional<std::string> Read(const std::string& fileName) = 0;
};
