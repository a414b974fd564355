#pragma once
#include <cstdint>

namespace kfw {

// The system-error numbers the update logic distinguishes. Adapters translate
// their native errors into these.
namespace win32 {
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kNotEnoughMemory = 8;
constexpr uint32_t kNotReady = 21;
constexpr uint32_t kGenFailure = 31;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kHandleDiskFull = 39;
constexpr uint32_t kFileExists = 80;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kDiskFull = 112;
constexpr uint32_t kDirNotEmpty = 145;
constexpr uint32_t kAlreadyExists = 183;
constexpr uint32_t kBusy = 170;
constexpr uint32_t kTimeout = 1460;
constexpr uint32_t kIoDevice = 1117;
constexpr uint32_t kRequestAborted = 1235;
} // namespace win32

} // namespace kfw
