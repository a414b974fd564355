#pragma once
#include <string>

namespace kfw {
class IRegistry;
}

// The application identity the shell needs to reach the AutoPlay hook of an
// elevated updater: an AppID running as the interactive user, and the
// executable's name associated with it. Written at start, removed at the end.
constexpr const char* kAppIdGuid = "{5B9D2A61-7C3E-4F08-A1D4-3E6B8C2F9071}";

// `modulePath` is the program's own path; the part after its last backslash
// (or slash) names the second key.
bool RegisterAppId(kfw::IRegistry& registry, const std::string& modulePath);
bool UnregisterAppId(kfw::IRegistry& registry, const std::string& modulePath);
