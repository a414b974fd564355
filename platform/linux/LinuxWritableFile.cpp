/*
 * Owns one descriptor and turns write and close failures into Win32 error codes. m_failed is
 * sticky, so Close reports false after any failed write even when the close itself works.
 */
#include "platform/linux/LinuxWritableFile.h"

#include "platform/Win32Errors.h"
#include "platform/linux/Win32FromErrno.h"

#include <unistd.h>

#include <cerrno>

namespace kfw {

LinuxWritableFile::LinuxWritableFile(int fd) : m_fd(fd) {}

LinuxWritableFile::~LinuxWritableFile() { Close(); }

bool LinuxWritableFile::Write(const void* data, size_t size, size_t& written) {
    written = 0;
    if (m_fd < 0) {
        SetLastFileError(win32::kInvalidHandle);
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    // write may take less than was asked; the loop resumes at the new offset and retries on EINTR.
    while (written < size) {
        const ssize_t count = write(m_fd, bytes + written, size - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetLastFileError(Win32FromErrno(errno));
            m_failed = true;
            return false;
        }
        // A write of zero bytes counts as a full disk, so the loop cannot spin.
        if (count == 0) {
            SetLastFileError(win32::kDiskFull);
            m_failed = true;
            return false;
        }
        written += static_cast<size_t>(count);
    }
    return true;
}

bool LinuxWritableFile::Close() {
    if (m_fd < 0) {
        return !m_failed;
    }
    const int fd = m_fd;
    // Clearing the descriptor first means the destructor or a second Close never closes it again
    // and just returns the stored verdict.
    m_fd = -1;
    // Errors of delayed writes (NFS, a full disk on some filesystems) only
    // show up here.
    if (close(fd) != 0 && errno != EINTR) {
        SetLastFileError(Win32FromErrno(errno));
        m_failed = true;
    }
    return !m_failed;
}

} // namespace kfw
