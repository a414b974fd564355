#pragma once
#include "platform/IRegistry.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kfw {

// Hives in memory. Keys and value names compare without regard to letter
// case; a value can only be set on a key that exists; only a key without
// subkeys can be deleted. A failure switch makes every change fail (reads
// still work). Every call is recorded.
class FakeRegistry : public IRegistry {
public:
    enum class Operation { CreateKey, KeyExists, SetString, QueryString, DeleteKey };
    struct Call {
        Operation operation;
        RegistryHive hive;
        std::string key;
        std::string name;
        std::string value;
        bool result = false;
    };

    bool CreateKey(RegistryHive hive, const std::string& key) override;
    bool KeyExists(RegistryHive hive, const std::string& key) override;
    bool SetString(RegistryHive hive, const std::string& key, const std::string& name,
                   const std::string& value) override;
    std::optional<std::string> QueryString(RegistryHive hive, const std::string& key, const std::string& name) override;
    bool DeleteKey(RegistryHive hive, const std::string& key) override;

    void SetFailChanges(bool fail);
    std::vector<Call> Calls() const;
    // Keys of a hive as first created, in case-insensitive order.
    std::vector<std::string> Keys(RegistryHive hive) const;

private:
    struct Key {
        std::string name;                                                  // as created
        std::map<std::string, std::pair<std::string, std::string>> values; // upper name -> (name, value)
    };
    using Hive = std::map<std::string, Key>; // by upper-cased path

    bool Record(Call call);
    static std::string Normalize(const std::string& key);

    mutable std::mutex m_mutex;
    std::map<RegistryHive, Hive> m_hives;
    bool m_failChanges = false;
    std::vector<Call> m_calls;
};

} // namespace kfw
