/*
 * Keeps registry hives in memory as maps keyed by the upper-cased, normalized path, while each Key
 * keeps its name as first created. Every public operation takes the mutex and ends through Record,
 * which appends the call and returns its result. CreateKey also adds every ancestor path, and
 * DeleteKey refuses a key with children by searching the sorted map for its child prefix.
 */
#include "platform/fake/FakeRegistry.h"

#include <cctype>

namespace kfw {

namespace {

std::string Upper(const std::string& text) {
    std::string result;
    for (char c : text) {
        result += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

} // namespace

std::string FakeRegistry::Normalize(const std::string& key) {
    // Leading, trailing and doubled backslashes do not name other keys.
    std::string result;
    for (char c : key) {
        // Drops a backslash at the start or after another one, then drops one at the end:
        // "\\A\\\\B\\" becomes "A\\B".
        if (c == '\\' && (result.empty() || result.back() == '\\')) {
            continue;
        }
        result += c;
    }
    if (!result.empty() && result.back() == '\\') {
        result.pop_back();
    }
    return result;
}

bool FakeRegistry::Record(Call call) {
    m_calls.push_back(call);
    return call.result;
}

bool FakeRegistry::CreateKey(RegistryHive hive, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string path = Normalize(key);
    // A path that normalizes to nothing, such as "\\\\", fails like a blocked change.
    bool result = !m_failChanges && !path.empty();
    if (result) {
        Hive& data = m_hives[hive];
        size_t pos = 0;
        for (;;) {
            const size_t end = path.find('\\', pos);
            // Each prefix up to a backslash is added, so "A\\B\\C" inserts "A", "A\\B" and
            // "A\\B\\C". try_emplace leaves existing keys, their values and their first case
            // untouched.
            const std::string part = path.substr(0, end);
            data.try_emplace(Upper(part), Key{part, {}});
            if (end == std::string::npos) {
                break;
            }
            pos = end + 1;
        }
    }
    return Record({Operation::CreateKey, hive, key, {}, {}, result});
}

bool FakeRegistry::KeyExists(RegistryHive hive, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool result = m_hives[hive].count(Upper(Normalize(key))) != 0;
    return Record({Operation::KeyExists, hive, key, {}, {}, result});
}

bool FakeRegistry::SetString(RegistryHive hive, const std::string& key, const std::string& name,
                             const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool result = false;
    if (!m_failChanges) {
        const auto found = m_hives[hive].find(Upper(Normalize(key)));
        if (found != m_hives[hive].end()) {
            // Lookup goes by the upper-cased name, but the stored pair keeps the case of the
            // latest set.
            found->second.values[Upper(name)] = {name, value};
            result = true;
        }
    }
    return Record({Operation::SetString, hive, key, name, value, result});
}

std::optional<std::string> FakeRegistry::QueryString(RegistryHive hive, const std::string& key,
                                                     const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::optional<std::string> value;
    const auto found = m_hives[hive].find(Upper(Normalize(key)));
    if (found != m_hives[hive].end()) {
        const auto entry = found->second.values.find(Upper(name));
        if (entry != found->second.values.end()) {
            value = entry->second.second;
        }
    }
    // The recorded result is whether the value was found; a missing value is recorded as an empty
    // string.
    Record({Operation::QueryString, hive, key, name, value.value_or(std::string()), value.has_value()});
    return value;
}

bool FakeRegistry::DeleteKey(RegistryHive hive, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool result = false;
    const std::string path = Upper(Normalize(key));
    Hive& data = m_hives[hive];
    const auto found = data.find(path);
    if (!m_failChanges && found != data.end()) {
        const std::string childPrefix = path + "\\";
        // Children sort directly after the "PATH\\" prefix, so lower_bound lands on the first one
        // if any. A sibling such as "AB" sorts before "A\\" and does not match.
        const auto child = data.lower_bound(childPrefix);
        const bool hasChildren = child != data.end() && child->first.compare(0, childPrefix.size(), childPrefix) == 0;
        if (!hasChildren) {
            data.erase(found);
            result = true;
        }
    }
    return Record({Operation::DeleteKey, hive, key, {}, {}, result});
}

void FakeRegistry::SetFailChanges(bool fail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failChanges = fail;
}

std::vector<FakeRegistry::Call> FakeRegistry::Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<std::string> FakeRegistry::Keys(RegistryHive hive) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> keys;
    const auto found = m_hives.find(hive);
    if (found != m_hives.end()) {
        // Iterating the upper-cased keys gives the case-insensitive order, while the names
        // returned keep their first case.
        for (const auto& [upper, data] : found->second) {
            keys.push_back(data.name);
        }
    }
    return keys;
}

} // namespace kfw
