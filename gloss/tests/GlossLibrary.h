#pragma once
// Loads a private copy of the built glossary library from a temporary folder,
// the way the updater does, and resolves every export by name.

#include "KesGloss.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace glosstest {

// Table bytes: the byte-order mark (unless withBom is false) and the text in
// UTF-16 little-endian.
std::string TableBytes(std::u16string_view text, bool withBom = true);

void WriteFile(const std::string& path, const std::string& bytes);

class GlossLibrary {
public:
    // Copies the library into a new temporary folder; tableName/tableBytes,
    // when given, are written beside it.
    GlossLibrary();
    ~GlossLibrary();
    GlossLibrary(const GlossLibrary&) = delete;
    GlossLibrary& operator=(const GlossLibrary&) = delete;

    const std::string& Folder() const { return m_folder; }
    void AddFile(const std::string& name, const std::string& bytes) const;

    // Loads the copy; false (with a reason in Error()) when it cannot.
    bool Load();
    const std::string& Error() const { return m_error; }
    void* Handle() const { return m_handle; }

    // Narrow text through KesGetStringA with a roomy buffer.
    std::string Text(unsigned int id) const;
    std::u16string WideText(unsigned int id) const;

    decltype(&KesGlossInit) Init = nullptr;
    decltype(&KesGlossExit) Exit = nullptr;
    decltype(&KesGetStringA) GetStringA = nullptr;
    decltype(&KesGetStringW) GetStringW = nullptr;
    decltype(&KesSetStringLangName) SetLangName = nullptr;
    decltype(&KesGetStringLangName) GetLangName = nullptr;
    decltype(&KesSetStringLangID) SetLangId = nullptr;
    decltype(&KesGetStringLangID) GetLangId = nullptr;
    int (*GetStringNarrow)(unsigned int, char*, int) = nullptr;
    int (*GetStringWide)(unsigned int, unsigned short*, int) = nullptr;
    std::string (*GetStringObject)(unsigned int, std::string&) = nullptr;
    long (*InsertFile)(const char*) = nullptr;
    long (*InsertMemory)(void*, unsigned long long) = nullptr;
    long (*InsertResource)(KesModule*, const char*, const char*) = nullptr;

private:
    template <typename T>
    bool Resolve(T& function, const char* name);

    std::string m_folder;
    std::string m_error;
    void* m_handle = nullptr;
};

// Result codes as the 32-bit values they carry.
inline uint32_t Code(long result) { return static_cast<uint32_t>(result); }

} // namespace glosstest
