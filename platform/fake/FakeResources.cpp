/*
 * Holds resources by type and id, with switches for reporting a size other than the byte count and
 * for making a load fail. Load and Release count calls per key, including calls for items that do
 * not exist, so a test can check that they pair up. Strings are kept apart, by id only.
 */
#include "platform/fake/FakeResources.h"

namespace kfw {

void FakeResources::Add(std::string_view type, uint16_t id, std::vector<uint8_t> bytes) {
    m_items[MakeKey(type, id)] = Item{std::move(bytes), std::nullopt, false};
}

void FakeResources::Add(std::string_view type, uint16_t id, std::string_view text) {
    Add(type, id, std::vector<uint8_t>(text.begin(), text.end()));
}

void FakeResources::Remove(std::string_view type, uint16_t id) { m_items.erase(MakeKey(type, id)); }

void FakeResources::SetReportedSize(std::string_view type, uint16_t id, uint32_t size) {
    // operator[] creates the item if it is missing, so a size can be reported for a resource never
    // added. Reporting 10 for 4 bytes pads the bytes to 10 with zeros.
    Item& item = m_items[MakeKey(type, id)];
    // Readers trust the reported size, so the bytes must cover it.
    if (item.bytes.size() < size)
        item.bytes.resize(size);
    item.reportedSize = size;
}

void FakeResources::FailLoad(std::string_view type, uint16_t id, bool fail) {
    // This also creates a missing item: with fail false, an empty item appears that loads.
    m_items[MakeKey(type, id)].failLoad = fail;
}

void FakeResources::AddString(uint16_t id, std::string text) { m_strings[id] = std::move(text); }

int FakeResources::LoadCount(std::string_view type, uint16_t id) const {
    auto found = m_loads.find(MakeKey(type, id));
    return found == m_loads.end() ? 0 : found->second;
}

int FakeResources::ReleaseCount(std::string_view type, uint16_t id) const {
    auto found = m_releases.find(MakeKey(type, id));
    return found == m_releases.end() ? 0 : found->second;
}

void FakeResources::Release(std::string_view type, uint16_t id) { ++m_releases[MakeKey(type, id)]; }

uint32_t FakeResources::Size(std::string_view type, uint16_t id) {
    auto found = m_items.find(MakeKey(type, id));
    if (found == m_items.end())
        return 0;
    // A reported size wins over the byte count; a missing item reports 0.
    return found->second.reportedSize.value_or(static_cast<uint32_t>(found->second.bytes.size()));
}

const uint8_t* FakeResources::Load(std::string_view type, uint16_t id) {
    // Counted before the lookup, so loads of missing or failing items count too.
    ++m_loads[MakeKey(type, id)];
    auto found = m_items.find(MakeKey(type, id));
    if (found == m_items.end() || found->second.failLoad)
        return nullptr;
    // An empty item still loads: a null pointer means failure to the callers.
    static const uint8_t kEmpty = 0;
    return found->second.bytes.empty() ? &kEmpty : found->second.bytes.data();
}

std::string FakeResources::LoadString(uint16_t id) {
    auto found = m_strings.find(id);
    return found == m_strings.end() ? std::string() : found->second;
}

} // namespace kfw
