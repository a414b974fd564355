#pragma once
#include "autoplay/ICancelObjectTable.h"
#include "autoplay/SuppressionMode.h"

#include <cstdint>
#include <functional>
#include <optional>

class IRecorderMounting;
class IUdevControl;
class IUdevRuleStore;

// The announcement on Linux: desktops ask no process before they act on a
// new volume, so the decision is handed to udev ahead of time as a runtime
// rule (see UdevAutoPlayRule). Registering writes the rule for the user's
// current setting and has udev read its rules again; revoking removes it.
// Only one entry stands at a time, as the library makes only one.
class UdevCancelObjectTable : public ICancelObjectTable {
public:
    using ModeSource = std::function<SuppressionMode()>;

    // The ports are not owned and must outlive the table. Without
    // `writeRule` registering writes nothing (and still succeeds). The rule
    // also keeps the desktop from mounting a recorder that arrives later,
    // and the updater finds recorders by their mounts: `mounting`, when
    // given, runs for as long as the rule stands.
    UdevCancelObjectTable(IUdevRuleStore& rules, IUdevControl& udev, ModeSource mode, bool writeRule = true,
                          IRecorderMounting* mounting = nullptr);

    bool Register(uint32_t flags, uint32_t& cookie) override;
    bool Revoke(uint32_t cookie) override;

    // Removes a rule that an updater left behind when it did not end
    // normally; only one updater runs at a time, so a rule found while this
    // table has nothing registered is such a leftover. True when none is left.
    bool RemoveStaleRule();

private:
    bool RemoveRule();

    IUdevRuleStore& m_rules;
    IUdevControl& m_udev;
    ModeSource m_mode;
    const bool m_bWriteRule;
    IRecorderMounting* m_mounting;
    std::optional<uint32_t> m_registered;
    uint32_t m_nextCookie = 1;
};
