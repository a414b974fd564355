#pragma once
#include <cstdint>

namespace gloss {

// Win32 error numbers the library reports inside its result codes.
enum class Win32Error : uint32_t {
    FileNotFound = 2,
    PathNotFound = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    NotEnoughMemory = 8,
    OutOfMemory = 14,
    InvalidParameter = 87,
    FileInvalid = 1006,
    ResourceDataNotFound = 1812,
    ResourceTypeNotFound = 1813,
    ResourceNameNotFound = 1814,
};

constexpr uint32_t kResultOk = 0;
constexpr uint32_t kResultFail = 0x80004005u;
constexpr uint32_t kResultOutOfMemory = 0x8007000Eu;

constexpr uint32_t ResultFromWin32(Win32Error error) { return 0x80070000u | (static_cast<uint32_t>(error) & 0xFFFFu); }

// errno of a failed open/fstat/mmap in Win32 terms.
Win32Error Win32ErrorFromErrno(int error);

// Sign-extends the 32-bit code so that failures read as negative numbers.
inline long ToExportResult(uint32_t result) { return static_cast<long>(static_cast<int32_t>(result)); }

} // namespace gloss
