/*
 * Builds the Linux adapters and publishes their addresses in the Platform table that the rest of
 * the program reads. Adapters constructs them in member order, later ones referring to earlier
 * ones. Two drive tables share one mount source, one for the engine and one for device notices,
 * and each has its own optional simulated source. Whether KFW_TIME_SCALE affects the clock depends
 * on the test hooks built in.
 */
#include "app/LinuxPlatform.h"

#include "platform/console/ConsoleMessageBox.h"
#include "platform/linux/CompositeDeviceNotifier.h"
#include "platform/linux/DriveTable.h"
#include "platform/linux/EmbeddedResources.h"
#include "platform/linux/LinuxClock.h"
#include "platform/linux/LinuxDeviceNotifier.h"
#include "platform/linux/LinuxDeviceIo.h"
#include "platform/linux/LinuxFileSystem.h"
#include "platform/linux/LinuxLibraryLoader.h"
#include "platform/linux/LinuxNamedMutexFactory.h"
#include "platform/linux/LinuxRegistry.h"
#include "platform/linux/LinuxStopRequest.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/LinuxUsbIdentity.h"
#include "platform/linux/LinuxVolumeControl.h"
#include "platform/linux/MountTableDriveSource.h"
#include "platform/sim/SimDeviceNotifier.h"
#include "platform/sim/SimDriveSource.h"

#include <cstdlib>
#include <optional>
#include <vector>

namespace kfw {

namespace {

// Returns raw pointers into `sim` and `mounts`, so both must outlive the table built from them;
// without KFW_SIM_DIR the list holds only the mount source.
std::vector<IDriveSource*> DriveSources(std::optional<SimDriveSource>& sim, MountTableDriveSource& mounts) {
    // A virtual recorder is asked for on purpose, so its letters win over
    // mounted volumes that happen to want the same ones.
    std::vector<IDriveSource*> sources;
    if (sim) {
        sources.push_back(&*sim);
    }
    sources.push_back(&mounts);
    return sources;
}

} // namespace

struct LinuxPlatform::Adapters {
    // Members are initialised in declaration order, not in the order of this list, so each adapter
    // may only use members declared above it; mounts comes before drives and eventDrives, so it is
    // already built when DriveSources reads it.
    explicit Adapters(std::string argv0)
        : clock(UpdaterTimeScale(std::getenv("KFW_TIME_SCALE"), BuiltWithTestHooks())),
          system(std::move(argv0)),
          sim(std::getenv("KFW_SIM_DIR") ? std::optional<SimDriveSource>(SimDriveSource::FromEnvironment())
                                         : std::nullopt),
          drives(DriveSources(sim, mounts)),
          files(drives),
          resources(MakePackageResources()),
          libraries(files),
          devices([this](char letter) { return drives.Find(letter); }),
          usb([this](char letter) { return drives.Find(letter); }),
          volumes([this](char letter) { return drives.Find(letter); }),
          registry(LinuxRegistry::DefaultLocations(), &clock),
          // The notices run on the window's thread while the engine reads
          // the drives on its own: a table (and sim source) of their own.
          eventSim(std::getenv("KFW_SIM_DIR") ? std::optional<SimDriveSource>(SimDriveSource::FromEnvironment())
                                              : std::nullopt),
          eventDrives(DriveSources(eventSim, mounts)),
          // The mounted volumes as the drive table letters them (a letter the
          // virtual recorder claims is not theirs).
          mountEvents([this] { return eventDrives.DrivesOf(mounts); }),
          simEvents(SimDeviceNotifier::FromEnvironment()),
          deviceEvents({&mountEvents, simEvents.get()}) {}

    // First, so that a stop request is caught from the start.
    LinuxStopRequest stop;
    // Its scale comes from UpdaterTimeScale, so outside a test-hook build KFW_TIME_SCALE is
    // ignored and the scale is 1.
    LinuxClock clock;
    LinuxSystemInfo system;
    LinuxNamedMutexFactory mutexes;
    MountTableDriveSource mounts;
    std::optional<SimDriveSource> sim;
    // The engine's drive table; the device, USB and volume adapters look letters up in it through
    // lambdas capturing this, so each lookup sees the table as it is at call time.
    DriveTable drives;
    LinuxFileSystem files;
    EmbeddedResources resources;
    LinuxLibraryLoader libraries;
    ConsoleMessageBox messages;
    LinuxDeviceIo devices;
    LinuxUsbIdentity usb;
    LinuxVolumeControl volumes;
    LinuxRegistry registry;
    std::optional<SimDriveSource> eventSim;
    DriveTable eventDrives;
    LinuxDeviceNotifier mountEvents;
    // The composite receives its raw pointer, so it must live as long as deviceEvents, which is
    // declared after it and is therefore destroyed first.
    std::unique_ptr<SimDeviceNotifier> simEvents;
    CompositeDeviceNotifier deviceEvents;
};

// Adapters lives on the heap at a fixed address, so the pointers copied into m_platform stay valid
// for this object's whole life.
LinuxPlatform::LinuxPlatform(std::string argv0) : m_adapters(std::make_unique<Adapters>(std::move(argv0))) {
    Adapters& a = *m_adapters;
    m_platform.clock = &a.clock;
    m_platform.system = &a.system;
    m_platform.mutexes = &a.mutexes;
    m_platform.files = &a.files;
    m_platform.resources = &a.resources;
    m_platform.libraries = &a.libraries;
    m_platform.messages = &a.messages;
    m_platform.devices = &a.devices;
    m_platform.usb = &a.usb;
    m_platform.volumes = &a.volumes;
    m_platform.registry = &a.registry;
    m_platform.deviceEvents = &a.deviceEvents;
    m_platform.stop = &a.stop;
}

LinuxPlatform::~LinuxPlatform() = default;

// With test hooks the variable goes to LinuxClock::ParseTimeScale even when it is null; otherwise
// it is never read.
double UpdaterTimeScale(const char* variable, bool testHooks) {
    return testHooks ? LinuxClock::ParseTimeScale(variable) : 1.0;
}

bool BuiltWithTestHooks() {
#if defined(KFW_TEST_HOOKS)
    return true;
#else
    return false;
#endif
}

std::unique_ptr<LinuxPlatform> MakeLinuxPlatform(const std::string& argv0) {
    return std::make_unique<LinuxPlatform>(argv0);
}

} // namespace kfw
