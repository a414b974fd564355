#include "platform/linux/EmbeddedResources.h"

namespace kfw {

EmbeddedResources::EmbeddedResources(const EmbeddedResourceItem* items, size_t itemCount,
                                     const EmbeddedStringItem* strings, size_t stringCount)
    : m_items(items), m_itemCount(items != nullptr ? itemCount : 0), m_strings(strings),
      m_stringCount(strings != nullptr ? stringCount : 0)
{
}

const EmbeddedResourceItem* EmbeddedResources::Find(std::string_view type, uint16_t id) const
{
    for (size_t i = 0; i < m_itemCount; ++i) {
        const EmbeddedResourceItem& item = m_items[i];
        if (item.id == id && item.type != nullptr && type == item.type)
            return &item;
    }
    return nullptr;
}

uint32_t EmbeddedResources::Size(std::string_view type, uint16_t id)
{
    const EmbeddedResourceItem* item = Find(type, id);
    return item != nullptr ? item->size : 0;
}

const uint8_t* EmbeddedResources::Load(std::string_view type, uint16_t id)
{
    const EmbeddedResourceItem* item = Find(type, id);
    return item != nullptr ? item->data : nullptr;
}

std::string EmbeddedResources::LoadString(uint16_t id)
{
    for (size_t i = 0; i < m_stringCount; ++i) {
        if (m_strings[i].id == id && m_strings[i].text != nullptr)
            return m_strings[i].text;
    }
    return {};
}

} // namespace kfw
