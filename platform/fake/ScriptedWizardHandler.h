#pragma once
#include "platform/IWizardWindow.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kfw {

// A wizard controller for tests of the windows: records every callback as a
// short line ("SetActive 1", "Next", "Cancel", "SysClose", "Timer 7",
// "Device 32768 Volume 16"), answers OnInitDialog and OnSysCommandClose as
// told, and runs a hook after each callback has been recorded.
class ScriptedWizardHandler : public IWizardHandler {
public:
    bool initResult = true;
    bool closePermitted = true;
    // Called on the window's thread after the callback's line is recorded.
    std::function<void(const std::string&)> hook;

    bool OnInitDialog() override;
    void OnSetActive(int index) override;
    void OnWizardNext() override;
    void OnCancel() override;
    bool OnSysCommandClose() override;
    void OnTimer(uintptr_t id) override;
    void OnDeviceChange(uintptr_t event, const DeviceTarget& target) override;

    std::vector<std::string> Calls() const;
    size_t Count(const std::string& call) const;
    void Clear();

private:
    void Record(const std::string& call);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

} // namespace kfw
