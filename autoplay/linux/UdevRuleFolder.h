#pragma once
#include "autoplay/IUdevRuleStore.h"

#include <string>

// Rule files in one folder, normally /run/udev/rules.d (root only). A file is
// written under a temporary name and renamed into place, readable by all.
class UdevRuleFolder : public IUdevRuleStore {
public:
    static constexpr const char* kRuntimeRules = "/run/udev/rules.d";

    explicit UdevRuleFolder(std::string folder = kRuntimeRules);

    bool Write(const std::string& fileName, const std::string& text) override;
    bool Remove(const std::string& fileName) override;
    std::optional<std::string> Read(const std::string& fileName) override;

private:
    std::string m_folder;
};
