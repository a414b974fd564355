/*
 * Each wizard callback becomes a short text line appended to a call log under the mutex, which
 * tests read back through Calls, Count or Clear. The two callbacks that return a value answer with
 * the public initResult and closePermitted fields, so a test sets those before the window calls
 * in. After the line is stored, the optional hook runs on the calling thread, letting a test react
 * at the moment a callback happens.
 */
#include "platform/fake/ScriptedWizardHandler.h"

#include <algorithm>

namespace kfw {

void ScriptedWizardHandler::Record(const std::string& call) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    if (hook)
        hook(call);
}

bool ScriptedWizardHandler::OnInitDialog() {
    Record("InitDialog");
    return initResult;
}

void ScriptedWizardHandler::OnSetActive(int index) { Record("SetActive " + std::to_string(index)); }

void ScriptedWizardHandler::OnWizardNext() { Record("Next"); }

void ScriptedWizardHandler::OnCancel() { Record("Cancel"); }

bool ScriptedWizardHandler::OnSysCommandClose() {
    Record("SysClose");
    return closePermitted;
}

void ScriptedWizardHandler::OnTimer(uintptr_t id) { Record("Timer " + std::to_string(id)); }

void ScriptedWizardHandler::OnDeviceChange(uintptr_t event, const DeviceTarget& target) {
    std::string line = "Device " + std::to_string(event);
    // Any kind other than Volume is written as Interface, with the class cast to uint32_t so it
    // prints as a number rather than an enum.
    if (target.kind == DeviceTargetKind::Volume)
        line += " Volume " + std::to_string(target.unitMask);
    else
        line += " Interface " + std::to_string(static_cast<uint32_t>(target.interfaceClass));
    Record(line);
}

std::vector<std::string> ScriptedWizardHandler::Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy taken under the lock, so the caller can inspect it while other threads keep
    // recording.
    return m_calls;
}

size_t ScriptedWizardHandler::Count(const std::string& call) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts exact, case-sensitive whole-line matches: Count("Next") ignores "SetActive 1", and
    // "Timer 7" does not match "Timer 70".
    return static_cast<size_t>(std::count(m_calls.begin(), m_calls.end(), call));
}

void ScriptedWizardHandler::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

} // namespace kfw
