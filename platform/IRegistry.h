#pragma once
#include <optional>
#include <string>

namespace kfw {

enum class RegistryHive { ClassesRoot, LocalMachine, CurrentUser };

// A small hierarchical key/value store with REG_SZ values. Key paths use
// backslashes ("AppID\{...}").
class IRegistry {
public:
    virtual ~IRegistry() = default;
    // Creates the key (and its parents) or opens it when it exists.
    virtual bool CreateKey(RegistryHive hive, const std::string& key) = 0;
    virtual bool KeyExists(RegistryHive hive, const std::string& key) = 0;
    virtual bool SetString(RegistryHive hive, const std::string& key, const std::string& name,
                           const std::string& value) = 0;
    virtual std::optional<std::string> QueryString(RegistryHive hive, const std::string& key,
                                                   const std::string& name) = 0;
    // Deletes a key that has no subkeys, with its values.
    virtual bool DeleteKey(RegistryHive hive, const std::string& key) = 0;
};

} // namespace kfw
