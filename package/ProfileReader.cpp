/*
 * Implements the profile reader on an in-memory parse. Load reads the whole file through the file
 * system on each call, and Parse splits it into sections of key/value entries. FindValue picks the
 * first matching section and key regardless of case, and the Get functions copy or convert what it
 * finds. A file that cannot be read yields no sections, so every lookup falls back to its default.
 */
#include "package/ProfileReader.h"

#include "platform/IFileSystem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Only space, tab, vertical tab and form feed count as blanks; CR and LF never reach here because
// Parse splits lines on them.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Only ASCII letters are folded; bytes outside a–z compare exactly.
char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

} // namespace

CProfileReader::CProfileReader(kfw::IFileSystem& files, std::string path)
    : m_files(files), m_strPath(std::move(path)) {}

std::vector<CProfileReader::Section> CProfileReader::Parse(std::string_view text) {
    constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
    // Only a UTF-8 mark is dropped; everything else is read byte by byte.
    if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom)
        text.remove_prefix(kUtf8Bom.size());

    std::vector<Section> sections;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = Trim(text.substr(pos, end - pos));
        // After a CR the next line starts at the LF, which yields an empty line that is skipped:
        // "a\r\nb" gives "a", "", "b".
        pos = end + 1;

        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // A header without "]" keeps the rest of the line as its name, and text after "]" is
            // dropped: "[Firm] x" names "Firm".
            line.remove_prefix(1);
            size_t close = line.find(']');
            if (close != std::string_view::npos)
                line = line.substr(0, close);
            // Empty names such as "[]" still open a section; GetPrivateProfileSectionNames skips
            // them.
            sections.push_back(Section{std::string(Trim(line)), {}});
            continue;
        }
        // Lines before the first section belong to no section and cannot be read.
        if (sections.empty())
            continue;
        // The key ends at the first "=", so "a=b=c" gives key "a" and value "b=c"; lines without
        // "=" are ignored.
        size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string_view key = Trim(line.substr(0, equals));
        std::string_view value = Trim(line.substr(equals + 1));
        // Quotes are dropped only when both ends carry the same one: "\"x\"" gives x, while "\"x'"
        // stays whole.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        sections.back().entries.push_back(Entry{std::string(key), std::string(value)});
    }
    return sections;
}

std::vector<CProfileReader::Section> CProfileReader::Load() {
    std::optional<std::vector<uint8_t>> bytes = m_files.ReadFile(m_strPath);
    if (!bytes)
        return {};
    return Parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

const std::string* CProfileReader::FindValue(const std::vector<Section>& sections, std::string_view section,
                                             std::string_view key) {
    // The returned pointer points into `sections` and lives only as long as the caller's vector.
    for (const Section& candidate : sections) {
        if (!EqualsIgnoreCase(candidate.name, section))
            continue;
        for (const Entry& entry : candidate.entries) {
            if (EqualsIgnoreCase(entry.key, key))
                return &entry.value;
        }
        // Only the first section of a name is consulted.
        return nullptr;
    }
    return nullptr;
}

uint32_t CProfileReader::GetPrivateProfileSectionNames(char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0)
        return 0;
    if (size == 1) {
        buffer[0] = '\0';
        return 0;
    }

    uint32_t used = 0;
    for (const Section& section : Load()) {
        // An empty name would end the list early.
        if (section.name.empty())
            continue;
        const size_t needed = section.name.size() + 1;
        // Room is needed for the name, its NUL and the list's closing NUL. Example with names "AB"
        // and "CDE": size 8 stores all 7 characters and returns 7; size 7 stops at CDE with used
        // 3, copies "CD" and returns 5.
        if (used + needed + 1 > size) {
            // Cut: whatever of this name fits, then two NULs at size - 2 and size - 1.
            // A list that already reaches size - 1 keeps its names whole:
            // the NUL ending the last one is the first of the two.
            const uint32_t room = used >= size - 2 ? 0 : size - 2 - used;
            std::memcpy(buffer + used, section.name.data(), room);
            buffer[size - 2] = '\0';
            buffer[size - 1] = '\0';
            return size - 2;
        }
        std::memcpy(buffer + used, section.name.data(), section.name.size());
        used += static_cast<uint32_t>(section.name.size());
        buffer[used++] = '\0';
    }
    // The list ends in a second NUL; an empty list becomes two NULs and returns 0.
    buffer[used] = '\0';
    if (used == 0 && size >= 2)
        buffer[1] = '\0';
    return used;
}

uint32_t CProfileReader::GetPrivateProfileString(std::string_view section, std::string_view key,
                                                 std::string_view defaultValue, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0)
        return 0;
    const std::vector<Section> sections = Load();
    const std::string* found = FindValue(sections, section, key);
    std::string_view value = found != nullptr ? std::string_view(*found) : defaultValue;
    if (found == nullptr) {
        // As with the system's reader, a default loses its trailing blanks.
        while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
    }
    // Example: a value "1.00a" copied into a 5-byte buffer gives "1.00" and returns 4.
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(value.size(), size - 1));
    std::memcpy(buffer, value.data(), count);
    buffer[count] = '\0';
    return count;
}

std::string CProfileReader::GetString(std::string_view section, std::string_view key, std::string_view defaultValue) {
    std::vector<char> buffer(kValueBufferSize);
    // Values longer than kValueBufferSize - 1 characters come back cut.
    const uint32_t count = GetPrivateProfileString(section, key, defaultValue, buffer.data(), kValueBufferSize);
    return std::string(buffer.data(), count);
}

uint32_t CProfileReader::GetPrivateProfileInt(std::string_view section, std::string_view key, int32_t defaultValue) {
    const std::vector<Section> sections = Load();
    const std::string* found = FindValue(sections, section, key);
    // A value that is present but not numeric, such as "abc", gives 0, not the default.
    if (found == nullptr || found->empty())
        return static_cast<uint32_t>(defaultValue);
    // strtol stops at the first character that is not part of the number and
    // clamps what does not fit; the cut to 32 bits keeps the low bits.
    const long value = std::strtol(found->c_str(), nullptr, 10);
    // A negative value wraps: "-1" returns 0xFFFFFFFF.
    return static_cast<uint32_t>(value);
}
