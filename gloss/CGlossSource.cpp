/*
 * Creates reference-counted read-only byte blocks from three origins and frees each one the way it
 * was obtained: a compiled-in resource is left alone, a file mapping is unmapped and a private
 * copy is deleted. Each factory clears the out pointer first, so on any failure the caller sees
 * null together with a failure code. Operating-system failures are translated from errno into the
 * error numbers that the result codes carry.
 */
#include "CGlossSource.h"

#include "GlossResources.h"
#include "GlossResult.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using gloss::ResultFromWin32;
using gloss::Win32Error;

namespace gloss {

// Any errno not listed here, such as EACCES or EPERM, is reported as access denied.
Win32Error Win32ErrorFromErrno(int error) {
    switch (error) {
    case ENOENT: return Win32Error::FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return Win32Error::PathNotFound;
    case EMFILE:
    case ENFILE: return Win32Error::TooManyOpenFiles;
    case ENOMEM: return Win32Error::NotEnoughMemory;
    case EINVAL: return Win32Error::InvalidParameter;
    default: return Win32Error::AccessDenied;
    }
}

} // namespace gloss

CGlossSource::CGlossSource(Kind kind, const uint8_t* data, size_t size) : m_kind(kind), m_pData(data), m_nSize(size) {}

CGlossSource::~CGlossSource() {
    switch (m_kind) {
    case Kind::Resource: break;
    case Kind::MappedFile: munmap(const_cast<uint8_t*>(m_pData), m_nSize); break;
    case Kind::PrivateCopy: delete[] m_pData; break;
    }
}

void CGlossSource::AddRef() { m_nRefs.fetch_add(1, std::memory_order_relaxed); }

// The thread that drops the last reference deletes the source; acquire-release ordering makes
// every earlier use visible to the destructor.
void CGlossSource::Release() {
    if (m_nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

uint32_t CGlossSource::FromResource(const char* name, const char* type, CGlossSource** source) {
    *source = nullptr;
    gloss::ResourceBlock block{};
    switch (gloss::FindLibraryResource(name, type, block)) {
    case gloss::ResourceLookup::TypeNotFound: return ResultFromWin32(Win32Error::ResourceTypeNotFound);
    case gloss::ResourceLookup::NameNotFound: return ResultFromWin32(Win32Error::ResourceNameNotFound);
    case gloss::ResourceLookup::Found: break;
    }
    *source = new (std::nothrow) CGlossSource(Kind::Resource, block.data, block.size);
    return *source ? gloss::kResultOk : gloss::kResultOutOfMemory;
}

uint32_t CGlossSource::FromFile(const char* path, CGlossSource** source) {
    *source = nullptr;
    if (path == nullptr || *path == '\0')
        return ResultFromWin32(Win32Error::PathNotFound);

    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ResultFromWin32(gloss::Win32ErrorFromErrno(errno));

    // The descriptor is closed at the end on every path, and a successful mapping stays valid
    // after the close.
    uint32_t result = gloss::kResultOk;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        result = ResultFromWin32(gloss::Win32ErrorFromErrno(errno));
    } else if (S_ISDIR(info.st_mode)) {
        result = ResultFromWin32(Win32Error::AccessDenied);
    } else if (!S_ISREG(info.st_mode) || info.st_size <= 0) {
        // An empty file cannot be mapped; devices and pipes have no fixed size.
        result = ResultFromWin32(Win32Error::FileInvalid);
    } else {
        const size_t size = static_cast<size_t>(info.st_size);
        // The view is private and read-only; the source owns it and unmaps it in its destructor.
        void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapping == MAP_FAILED) {
            result = ResultFromWin32(gloss::Win32ErrorFromErrno(errno));
        } else {
            *source = new (std::nothrow) CGlossSource(Kind::MappedFile, static_cast<const uint8_t*>(mapping), size);
            if (*source == nullptr) {
                // With no source object nothing else would unmap the view, so it is released here.
                munmap(mapping, size);
                result = gloss::kResultOutOfMemory;
            }
        }
    }
    close(fd);
    return result;
}

uint32_t CGlossSource::FromMemory(const void* data, uint64_t size, CGlossSource** source) {
    *source = nullptr;
    // Blocks of 4 GiB or more get the generic failure code before anything is allocated.
    if (size >= (uint64_t{1} << 32))
        return gloss::kResultFail;
    if (data == nullptr && size != 0)
        return ResultFromWin32(Win32Error::InvalidParameter);

    const size_t length = static_cast<size_t>(size);
    // An empty block still gets a one-byte allocation, so the source always owns a real pointer;
    // its size stays 0, and a table later treats that as a block without a byte-order mark.
    uint8_t* copy = new (std::nothrow) uint8_t[length == 0 ? 1 : length];
    if (copy == nullptr)
        return gloss::kResultOutOfMemory;
    if (length != 0)
        std::memcpy(copy, data, length);
    *source = new (std::nothrow) CGlossSource(Kind::PrivateCopy, copy, length);
    if (*source == nullptr) {
        delete[] copy;
        return gloss::kResultOutOfMemory;
    }
    return gloss::kResultOk;
}
