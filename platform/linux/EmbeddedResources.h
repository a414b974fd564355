#pragma once
#include "platform/IResources.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kfw {

// One item of a table generated at build time: the bytes are linked into the
// executable (see resources/README.md).
struct EmbeddedResourceItem {
    const char* type;
    uint16_t id;
    const uint8_t* data;
    uint32_t size;
};

struct EmbeddedStringItem {
    uint16_t id;
    const char* text;
};

// The resource store of the executable: a read-only view of generated tables
// that live for the whole process. Items are looked up by type (exact) and
// number; the first of duplicates wins. The items are pages of the
// executable's file mapping: Release hands the whole pages of an item back to
// the page cache, and the kernel reads them again should they be touched.
class EmbeddedResources : public IResources {
public:
    EmbeddedResources(const EmbeddedResourceItem* items, size_t itemCount, const EmbeddedStringItem* strings,
                      size_t stringCount);

    uint32_t Size(std::string_view type, uint16_t id) override;
    const uint8_t* Load(std::string_view type, uint16_t id) override;
    void Release(std::string_view type, uint16_t id) override;
    std::string LoadString(uint16_t id) override;

    size_t ItemCount() const { return m_itemCount; }
    const EmbeddedResourceItem& Item(size_t index) const { return m_items[index]; }

private:
    const EmbeddedResourceItem* Find(std::string_view type, uint16_t id) const;

    const EmbeddedResourceItem* m_items;
    size_t m_itemCount;
    const EmbeddedStringItem* m_strings;
    size_t m_stringCount;
};

// The package the updater carries; defined by the generated library
// kfw_package_resources.
EmbeddedResources MakePackageResources();

} // namespace kfw
