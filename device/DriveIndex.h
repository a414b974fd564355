#pragma once
#include <cstdint>

// Drive indexes count from 0 for A: to 25 for Z:. Every operation that
// answers with a drive index uses this value for "no drive".
inline constexpr uint32_t kNoDrive = 0xFFFF;
inline constexpr uint32_t kLastDriveIndex = 25;
