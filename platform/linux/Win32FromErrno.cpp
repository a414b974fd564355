/*
 * Maps errno values onto the win32 codes the update logic checks, and keeps a per-thread last file
 * error that the file adapters set and read.
 */
#include "platform/linux/Win32FromErrno.h"

#include "platform/Win32Errors.h"

#include <cerrno>

namespace kfw {

namespace {
// Each thread has its own value, starting at kSuccess, so a failure on one thread never shows up
// on another.
thread_local uint32_t t_lastFileError = win32::kSuccess;
} // namespace

uint32_t Win32FromErrno(int error) {
    // Several errno values share one code, for example EROFS and ELOOP both give kAccessDenied;
    // any errno not listed becomes kGenFailure.
    switch (error) {
    // Zero gives success, so passing the errno of a call that did not fail reports no error.
    case 0: return win32::kSuccess;
    case ENOENT:
    case ENOTDIR: return win32::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP: return win32::kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return win32::kDiskFull;
    case EIO: return win32::kIoDevice;
    case EEXIST: return win32::kAlreadyExists;
    case ENOTEMPTY: return win32::kDirNotEmpty;
    case EBUSY:
    case ETXTBSY: return win32::kBusy;
    case ENOMEM: return win32::kNotEnoughMemory;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return win32::kNotReady;
    case EINVAL:
    case ENAMETOOLONG: return win32::kInvalidParameter;
    case ETIMEDOUT: return win32::kTimeout;
    case EBADF: return win32::kInvalidHandle;
    default: return win32::kGenFailure;
    }
}

uint32_t LastFileError() { return t_lastFileError; }

void SetLastFileError(uint32_t code) { t_lastFileError = code; }

} // namespace kfw
