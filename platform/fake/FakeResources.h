#pragma once
#include "platform/IResources.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kfw {

// An in-memory resource store. Items can be made to report a size other
// than their bytes' or to fail loading; every load is counted.
class FakeResources : public IResources {
public:
    void Add(std::string_view type, uint16_t id, std::vector<uint8_t> bytes);
    void Add(std::string_view type, uint16_t id, std::string_view text);
    void Remove(std::string_view type, uint16_t id);
    // Size() reports `size`; a larger size pads the bytes with zeros.
    void SetReportedSize(std::string_view type, uint16_t id, uint32_t size);
    // Load() returns null for the item although Size() reports it.
    void FailLoad(std::string_view type, uint16_t id, bool fail = true);
    void AddString(uint16_t id, std::string text);

    int LoadCount(std::string_view type, uint16_t id) const;
    // How often Release was called for the item.
    int ReleaseCount(std::string_view type, uint16_t id) const;

    uint32_t Size(std::string_view type, uint16_t id) override;
    const uint8_t* Load(std::string_view type, uint16_t id) override;
    void Release(std::string_view type, uint16_t id) override;
    std::string LoadString(uint16_t id) override;

private:
    using Key = std::pair<std::string, uint16_t>;
    struct Item {
        std::vector<uint8_t> bytes;
        std::optional<uint32_t> reportedSize;
        bool failLoad = false;
    };
    static Key MakeKey(std::string_view type, uint16_t id) { return {std::string(type), id}; }

    std::map<Key, Item> m_items;
    std::map<Key, int> m_loads;
    std::map<Key, int> m_releases;
    std::map<uint16_t, std::string> m_strings;
};

} // namespace kfw
