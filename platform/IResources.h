#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kfw {

// The read-only store compiled into the executable. Items are found by type
// ("BIN") and number and keep their number, bytes and size.
class IResources {
public:
    virtual ~IResources() = default;
    // Size in bytes of the item, 0 when it is missing.
    virtual uint32_t Size(std::string_view type, uint16_t id) = 0;
    // The item's bytes, or null when it is missing or cannot be loaded.
    virtual const uint8_t* Load(std::string_view type, uint16_t id) = 0;
    // The caller is done with the bytes of an earlier Load: the store may drop
    // them from memory (a later Load of the item still works). Writing out a
    // large package item by item then costs no more memory than one item.
    virtual void Release(std::string_view type, uint16_t id) = 0;
    // A string resource (401: "Apprication Error(0x%08x)"); empty when missing.
    virtual std::string LoadString(uint16_t id) = 0;
};

} // namespace kfw
