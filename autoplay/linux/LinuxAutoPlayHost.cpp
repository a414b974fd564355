#include "autoplay/linux/LinuxAutoPlayHost.h"

#include "platform/linux/LinuxSystemInfo.h"

#include <cstdlib>
#include <vector>

namespace {

std::vector<kfw::IDriveSource*> Sources(std::optional<kfw::SimDriveSource>& sim, kfw::MountTableDriveSource& mounts) {
    // The same order as the updater's: a virtual recorder's letters first.
    std::vector<kfw::IDriveSource*> sources;
    if (sim) {
        sources.push_back(&*sim);
    }
    sources.push_back(&mounts);
    return sources;
}

} // namespace

LinuxAutoPlayHost::LinuxAutoPlayHost(std::string rulesFolder)
    : m_sim(std::getenv("KFW_SIM_DIR") ? std::optional<kfw::SimDriveSource>(kfw::SimDriveSource::FromEnvironment())
                                       : std::nullopt),
      m_drives(Sources(m_sim, m_mounts)),
      m_files(m_drives),
      m_usb([this](char letter) { return m_drives.Find(letter); }),
      m_registry(kfw::LinuxRegistry::DefaultLocations()),
      m_clock(1.0),
      m_cancelObject(AutoPlayPorts{m_registry, m_files, m_usb, m_deviceService, m_clock}),
      m_rules(std::move(rulesFolder)),
      m_volumes(m_bus),
      // Only device arrivals matter here, not the mount table.
      m_deviceEvents([] { return std::vector<kfw::LinuxDrive>{}; },
                     kfw::LinuxDeviceNotifier::Options{.mountInfoPath = "", .udev = true}),
      m_log("recorder volumes"),
      m_mounting(m_volumes, m_deviceEvents, m_log, m_clock),
      m_table(
          m_rules, m_udev, [this] { return m_cancelObject.GetSuppressionMode(); }, RuleWanted(), &m_mounting) {}

AutoPlaySystemClass LinuxAutoPlayHost::SystemClass() const {
    return AutoPlaySystemClassOf(kfw::LinuxSystemInfo().GetVersion());
}

bool LinuxAutoPlayHost::RuleWanted() {
    // On unless turned off: while the rule stands the updater mounts
    // recorder volumes itself, so it still finds a recorder that arrives.
    const char* wanted = std::getenv("KFW_AUTOPLAY_UDEV_RULE");
    return wanted == nullptr || std::string(wanted) != "0";
}

std::string LinuxAutoPlayHost::RulesFolder() {
#if defined(KFW_TEST_HOOKS)
    if (const char* folder = std::getenv("KFW_UDEV_RULES_DIR"); folder && *folder) {
        return folder;
    }
#endif
    return UdevRuleFolder::kRuntimeRules;
}
