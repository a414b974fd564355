#include "system/AppIdRegistration.h"

#include "platform/IRegistry.h"

using kfw::RegistryHive;

namespace {

// The module's file name: everything after the last separator. A path
// without one is a bare file name already.
std::string ExecutableFileName(const std::string& modulePath) {
    const auto cut = modulePath.find_last_of("\\/");
    return cut == std::string::npos ? modulePath : modulePath.substr(cut + 1);
}

} // namespace

bool RegisterAppId(kfw::IRegistry& registry, const std::string& modulePath) {
    const std::string idKey = std::string("AppID\\") + kAppIdGuid;
    if (!registry.CreateKey(RegistryHive::ClassesRoot, idKey))
        return false;
    if (!registry.SetString(RegistryHive::ClassesRoot, idKey, "RunAs", "Interactive User"))
        return false;

    const std::string exeName = ExecutableFileName(modulePath);
    // An empty name would make the association the AppID key itself.
    if (exeName.empty())
        return false;
    const std::string exeKey = "AppID\\" + exeName;
    if (!registry.CreateKey(RegistryHive::ClassesRoot, exeKey))
        return false;
    return registry.SetString(RegistryHive::ClassesRoot, exeKey, "AppID", kAppIdGuid);
}

bool UnregisterAppId(kfw::IRegistry& registry, const std::string& modulePath) {
    if (registry.KeyExists(RegistryHive::ClassesRoot, "AppID"))
        registry.DeleteKey(RegistryHive::ClassesRoot, std::string("AppID\\") + kAppIdGuid);

    const std::string exeName = ExecutableFileName(modulePath);
    if (!exeName.empty() && registry.KeyExists(RegistryHive::ClassesRoot, "AppID"))
        registry.DeleteKey(RegistryHive::ClassesRoot, "AppID\\" + exeName);
    return true;
}
