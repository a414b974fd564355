#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// A read-only block of table bytes shared by reference count. A resource is
// used where the library holds it, a file through a read-only mapping; only a
// caller's memory block is copied, because the caller may free it at once.
class CGlossSource {
public:
    enum class Kind { Resource, MappedFile, PrivateCopy };

    CGlossSource(const CGlossSource&) = delete;
    CGlossSource& operator=(const CGlossSource&) = delete;

    // Each factory returns a result code (0 on success) and, on success, a
    // source holding one reference for the caller.
    static uint32_t FromResource(const char* name, const char* type, CGlossSource** source);
    static uint32_t FromFile(const char* path, CGlossSource** source);
    static uint32_t FromMemory(const void* data, uint64_t size, CGlossSource** source);

    void AddRef();
    void Release();

    const uint8_t* GetData() const { return m_pData; }
    size_t GetSize() const { return m_nSize; }
    Kind GetKind() const { return m_kind; }

private:
    CGlossSource(Kind kind, const uint8_t* data, size_t size);
    ~CGlossSource();

    Kind m_kind;
    const uint8_t* m_pData;
    size_t m_nSize;
    std::atomic<long> m_nRefs{1};
};
