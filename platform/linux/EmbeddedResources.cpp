/*
 * Serves resources from tables linked into the executable by linear search. Size and Load use the
 * first item whose id and type both match, and LoadString uses the first string with the id.
 * Release advises the kernel to drop an item's pages.
 */
#include "platform/linux/EmbeddedResources.h"

#include <sys/mman.h>
#include <unistd.h>

namespace kfw {

// A null table counts as empty, so every lookup in it misses and returns 0, null or an empty
// string.
EmbeddedResources::EmbeddedResources(const EmbeddedResourceItem* items, size_t itemCount,
                                     const EmbeddedStringItem* strings, size_t stringCount)
    : m_items(items),
      m_itemCount(items != nullptr ? itemCount : 0),
      m_strings(strings),
      m_stringCount(strings != nullptr ? stringCount : 0) {}

const EmbeddedResourceItem* EmbeddedResources::Find(std::string_view type, uint16_t id) const {
    for (size_t i = 0; i < m_itemCount; ++i) {
        const EmbeddedResourceItem& item = m_items[i];
        if (item.id == id && item.type != nullptr && type == item.type)
            return &item;
    }
    return nullptr;
}

uint32_t EmbeddedResources::Size(std::string_view type, uint16_t id) {
    const EmbeddedResourceItem* item = Find(type, id);
    return item != nullptr ? item->size : 0;
}

const uint8_t* EmbeddedResources::Load(std::string_view type, uint16_t id) {
    const EmbeddedResourceItem* item = Find(type, id);
    return item != nullptr ? item->data : nullptr;
}

void EmbeddedResources::Release(std::string_view type, uint16_t id) {
    const EmbeddedResourceItem* item = Find(type, id);
    if (item == nullptr || item->data == nullptr || item->size == 0) {
        return;
    }
    static const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Only the pages wholly inside the item: its neighbours may still be in use.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(item->data) + pageSize - 1) & ~(pageSize - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(item->data) + item->size) & ~(pageSize - 1);
    if (end > begin) {
        // Read-only file pages: dropping them loses nothing. A failure only
        // means the memory stays in use.
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }
}

std::string EmbeddedResources::LoadString(uint16_t id) {
    for (size_t i = 0; i < m_stringCount; ++i) {
        if (m_strings[i].id == id && m_strings[i].text != nullptr)
            return m_strings[i].text;
    }
    return {};
}

} // namespace kfw
