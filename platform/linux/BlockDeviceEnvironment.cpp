/*
 * Builds this machine's environment: the system eject calls, plus a release test that passes when
 * the process has CAP_SYS_ADMIN in its effective capability set or the disk manager client is
 * available.
 */
#include "platform/linux/BlockDeviceEnvironment.h"

#include "platform/linux/EjectUdisksClient.h"

#include <fstream>
#include <string>

namespace kfw {

namespace {

constexpr int kCapSysAdmin = 21;

// The effective capability set of this process (CapEff in its status).
bool HasEffectiveCapability(int capability) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0)
            continue;
        try {
            // The hex mask follows the 7-character "CapEff:" prefix, and stoull skips the
            // whitespace before it; a malformed value throws and counts as lacking the capability.
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> capability) & 1ULL;
        } catch (...) {
            return false;
        }
    }
    return false;
}

} // namespace

BlockDeviceEnvironment BlockDeviceEnvironment::System() {
    BlockDeviceEnvironment environment;
    environment.eject = EjectOperations::System();
    environment.canRelease = [] { return HasEffectiveCapability(kCapSysAdmin) || EjectUdisksClient::Available(); };
    return environment;
}

} // namespace kfw
