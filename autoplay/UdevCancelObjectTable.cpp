#include "autoplay/UdevCancelObjectTable.h"

#include "autoplay/IRecorderMounting.h"
#include "autoplay/IUdevControl.h"
#include "autoplay/IUdevRuleStore.h"
#include "autoplay/UdevAutoPlayRule.h"

UdevCancelObjectTable::UdevCancelObjectTable(IUdevRuleStore& rules, IUdevControl& udev, ModeSource mode, bool writeRule,
                                             IRecorderMounting* mounting)
    : m_rules(rules), m_udev(udev), m_mode(std::move(mode)), m_bWriteRule(writeRule), m_mounting(mounting) {}

bool UdevCancelObjectTable::Register(uint32_t /*flags*/, uint32_t& cookie) {
    // Who may reach the object (the flags) means nothing to udev.
    const SuppressionMode mode = m_mode ? m_mode() : SuppressionMode::RecordersOnly;
    if (!m_bWriteRule) {
        cookie = m_nextCookie++;
        m_registered = cookie;
        return true;
    }
    if (!m_rules.Write(UdevAutoPlayRule::kFileName, UdevAutoPlayRule::Text(mode))) {
        return false;
    }
    // Without a reload the daemon would go on with the rules it had until it
    // noticed the folder's change itself; the rule is in place either way.
    m_udev.ReloadRules();
    if (m_mounting != nullptr)
        m_mounting->Start();
    cookie = m_nextCookie++;
    m_registered = cookie;
    return true;
}

bool UdevCancelObjectTable::Revoke(uint32_t cookie) {
    if (!m_registered || *m_registered != cookie) {
        return false;
    }
    m_registered.reset();
    if (!m_bWriteRule)
        return true;
    if (m_mounting != nullptr)
        m_mounting->Stop();
    return RemoveRule();
}

bool UdevCancelObjectTable::RemoveStaleRule() {
    if (m_registered || !m_rules.Read(UdevAutoPlayRule::kFileName)) {
        return true;
    }
    return RemoveRule();
}

bool UdevCancelObjectTable::RemoveRule() {
    if (!m_rules.Remove(UdevAutoPlayRule::kFileName)) {
        return false;
    }
    m_udev.ReloadRules();
    return true;
}
