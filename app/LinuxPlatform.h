#pragma once
#include "platform/Platform.h"

#include <memory>
#include <string>

namespace kfw {

// The real adapters of this machine, made once at start and owned together.
// Drives come from the mount table and, when KFW_SIM_DIR names a virtual
// recorder's folder, from that recorder first.
class LinuxPlatform {
public:
    // `argv0` names the executable when the system cannot tell.
    explicit LinuxPlatform(std::string argv0);
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;
    ~LinuxPlatform();

    // Pointers into this object; valid while it lives.
    const Platform& Get() const { return m_platform; }

private:
    struct Adapters;
    std::unique_ptr<Adapters> m_adapters;
    Platform m_platform;
};

std::unique_ptr<LinuxPlatform> MakeLinuxPlatform(const std::string& argv0);

// The factor on the updater's waits: KFW_TIME_SCALE's value in a build with
// test hooks (developer builds, demos, the test suite), 1 in any other build,
// so that a forgotten variable never shortens the waits a real recorder
// needs.
double UpdaterTimeScale(const char* variable, bool testHooks);

// Whether this build honours the test hooks.
bool BuiltWithTestHooks();

} // namespace kfw
