/*
 * Serves the library's compiled-in resources from two fixed tables: named binary blocks bounded by
 * assembler symbols, and numbered strings. Names and types are compared without regard to letter
 * case, and a lookup reports whether the type or only the name was missing.
 */
#include "GlossResources.h"

#include <strings.h>

// Bounds of the table assembled into the library (GlossResourceData.S).
extern "C" const uint8_t kesgloss_table_begin[];
extern "C" const uint8_t kesgloss_table_end[];

namespace gloss {
namespace {

struct ResourceEntry {
    const char* name;
    const char* type;
    const uint8_t* begin;
    const uint8_t* end;
};

const ResourceEntry kResources[] = {
    {"IDR_GLOSSARIES", "TEXT", kesgloss_table_begin, kesgloss_table_end},
};

struct StringEntry {
    unsigned int id;
    const char* text;
};

const StringEntry kStrings[] = {
    {kTableFileNameString, "glossaries.txt"},
};

// Small numbers stand for integer resource IDs, which this library has none of.
bool IsIntegerId(const char* name) { return reinterpret_cast<uintptr_t>(name) < 0x10000u; }

} // namespace

ResourceLookup FindLibraryResource(const char* name, const char* type, ResourceBlock& block) {
    // An integer type can match no entry, so the type is reported as missing.
    if (IsIntegerId(type))
        return ResourceLookup::TypeNotFound;
    bool typeSeen = false;
    for (const ResourceEntry& entry : kResources) {
        if (strcasecmp(entry.type, type) != 0)
            continue;
        typeSeen = true;
        if (IsIntegerId(name) || strcasecmp(entry.name, name) != 0)
            continue;
        block.data = entry.begin;
        block.size = static_cast<size_t>(entry.end - entry.begin);
        return ResourceLookup::Found;
    }
    // A type that matched with no matching name gives NameNotFound, for example TEXT with any
    // other name.
    return typeSeen ? ResourceLookup::NameNotFound : ResourceLookup::TypeNotFound;
}

const char* FindLibraryString(unsigned int id) {
    for (const StringEntry& entry : kStrings) {
        if (entry.id == id)
            return entry.text;
    }
    return nullptr;
}

} // namespace gloss
