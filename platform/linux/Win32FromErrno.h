#pragma once
#include <cstdint>

namespace kfw {

// The win32:: code the update logic expects for a failed system call.
uint32_t Win32FromErrno(int error);

// The calling thread's last file-system error, shared by every file adapter
// object like the system's own last-error value.
uint32_t LastFileError();
void SetLastFileError(uint32_t code);

} // namespace kfw
