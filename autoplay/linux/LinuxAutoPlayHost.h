#pragma once
#include "autoplay/AbsentDeviceService.h"
#include "autoplay/AutoPlaySystemClass.h"
#include "autoplay/CQueryCancelAutoplay.h"
#include "autoplay/UdevCancelObjectTable.h"
#include "autoplay/linux/RecorderMountingThread.h"
#include "autoplay/linux/UdevRuleFolder.h"
#include "autoplay/linux/UdevadmControl.h"
#include "platform/linux/DriveTable.h"
#include "platform/linux/LinuxClock.h"
#include "platform/linux/LinuxDeviceNotifier.h"
#include "platform/linux/LinuxFileSystem.h"
#include "platform/linux/LinuxRegistry.h"
#include "platform/linux/LinuxUsbIdentity.h"
#include "platform/linux/MountTableDriveSource.h"
#include "platform/linux/SdBusLibrary.h"
#include "platform/linux/SyslogDiagnosticLog.h"
#include "platform/linux/UdisksVolumeMounter.h"
#include "platform/sim/SimDriveSource.h"

#include <optional>
#include <string>

// Everything the library needs from this machine, made when it is loaded:
// the same drive table, registry and USB walk as the updater's, the
// cancellation object that decides with them, the udev rule folder that
// carries the decision to the desktop, and the mounting of recorder volumes
// (through udisks2) that stands in for the desktop's while the rule does.
class LinuxAutoPlayHost {
public:
    explicit LinuxAutoPlayHost(std::string rulesFolder);
    LinuxAutoPlayHost(const LinuxAutoPlayHost&) = delete;
    LinuxAutoPlayHost& operator=(const LinuxAutoPlayHost&) = delete;

    UdevCancelObjectTable& Table() { return m_table; }
    CQueryCancelAutoplay& CancelObject() { return m_cancelObject; }
    AutoPlaySystemClass SystemClass() const;

    // /run/udev/rules.d; a build with test hooks takes KFW_UDEV_RULES_DIR
    // instead when it is set, so that tests leave the machine's rules alone.
    static std::string RulesFolder();
    // Whether the udev rule is written at all: yes unless
    // KFW_AUTOPLAY_UDEV_RULE=0.
    static bool RuleWanted();

private:
    kfw::MountTableDriveSource m_mounts;
    std::optional<kfw::SimDriveSource> m_sim;
    kfw::DriveTable m_drives;
    kfw::LinuxFileSystem m_files;
    kfw::LinuxUsbIdentity m_usb;
    kfw::LinuxRegistry m_registry;
    kfw::LinuxClock m_clock;
    AbsentDeviceService m_deviceService;
    CQueryCancelAutoplay m_cancelObject;
    UdevRuleFolder m_rules;
    UdevadmControl m_udev;
    kfw::SdBusLibrary m_bus;
    kfw::UdisksVolumeMounter m_volumes;
    kfw::LinuxDeviceNotifier m_deviceEvents;
    kfw::SyslogDiagnosticLog m_log;
    RecorderMountingThread m_mounting;
    UdevCancelObjectTable m_table;
};
