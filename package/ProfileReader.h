#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kfw {
class IFileSystem;
}

// Reads an INI file the way the system's profile functions do: section and
// key names match regardless of case, values lose their surrounding blanks
// and one pair of surrounding quotes, the first section and the first key of
// a name win, and a missing file reads as an empty one. The file is read
// anew on every call, so a descriptor rewritten between calls is seen.
class CProfileReader {
public:
    // Size of the value buffer the callers read through; longer values are cut.
    static constexpr uint32_t kValueBufferSize = 4096;

    CProfileReader(kfw::IFileSystem& files, std::string path);
    virtual ~CProfileReader() = default;

    const std::string& GetPath() const { return m_strPath; }
    void SetPath(std::string path) { m_strPath = std::move(path); }

    // Every section name as written, each ended by a NUL, the list ended by
    // a second NUL. Returns the characters stored without the final NUL; when
    // the buffer is too small the list is cut, still ends in two NULs, and the
    // result is size - 2.
    uint32_t GetPrivateProfileSectionNames(char* buffer, uint32_t size);

    // Copies the value (or `defaultValue` when the section or key is
    // missing) into the buffer, cut to size - 1 characters and NUL-ended.
    // Returns the characters copied.
    uint32_t GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                                     char* buffer, uint32_t size);

    // The value as a decimal number (leading sign allowed, digits up to the
    // first other character, none gives 0); `defaultValue` when the key is
    // missing or its value empty.
    uint32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int32_t defaultValue);

    // GetPrivateProfileString through a value buffer of kValueBufferSize bytes.
    std::string GetString(std::string_view section, std::string_view key, std::string_view defaultValue);

    // Parses INI text held in memory (used for each read, and by the fuzzer).
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    static std::vector<Section> Parse(std::string_view text);

private:
    std::vector<Section> Load();
    static const std::string* FindValue(const std::vector<Section>& sections, std::string_view section,
                                        std::string_view key);

    kfw::IFileSystem& m_files;
    std::string m_strPath;
};
