#pragma once
#include <cstdint>

namespace kfw {

// The running system's version as the update logic sees it: only major and
// minor are ever consulted (5.0 = the oldest supported class, 4.90 = Me).
struct OsVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
};

} // namespace kfw
