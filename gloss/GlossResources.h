#pragma once
#include <cstddef>
#include <cstdint>

namespace gloss {

// A resource compiled into the library, found by name and type the way the
// loader of a Windows module compares them (letter case ignored).
struct ResourceBlock {
    const uint8_t* data;
    size_t size;
};

enum class ResourceLookup { Found, TypeNotFound, NameNotFound };

ResourceLookup FindLibraryResource(const char* name, const char* type, ResourceBlock& block);

// The library's string resources; null when the number has none.
const char* FindLibraryString(unsigned int id);

// String resource 3: the name of the table file beside the library.
constexpr unsigned int kTableFileNameString = 3;

} // namespace gloss
