#pragma once
#include "GlossText.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class CGlossSource;

// One numbered-text table. The index maps a text ID to the cell of the
// selected language column; it is built for one language at a time.
class CGlossTable {
public:
    // Takes a reference to the source only when it begins with the
    // byte-order mark; a table without a source never answers.
    explicit CGlossTable(CGlossSource* source);
    ~CGlossTable();
    CGlossTable(const CGlossTable&) = delete;
    CGlossTable& operator=(const CGlossTable&) = delete;

    // Picks the column whose header cell is exactly languageCode (else
    // "ENU", else column 1) and indexes every text line for it.
    void BuildIndex(std::string_view languageCode);

    bool FindCell(uint16_t id, gloss::GlossCell& cell) const;

    bool HasSource() const { return m_pSource != nullptr; }
    size_t GetIndexedCount() const { return m_entries.size(); }
    size_t GetBucketCount() const { return m_buckets.size(); }

    // The code page narrow results are converted to: UTF-8 is the system's
    // ANSI code page here.
    static constexpr uint32_t kCodePageUtf8 = 65001;
    uint32_t GetCodePage() const { return m_nCodePage; }

private:
    struct IndexEntry {
        uint16_t id;
        uint32_t cell; // code unit offset of the cell's first character
        int32_t next;  // next entry of the same bucket, -1 at the end
    };

    char16_t At(size_t index) const {
        return static_cast<char16_t>(m_pText[2 * index] | (m_pText[2 * index + 1] << 8));
    }
    size_t FindColumn(std::string_view languageCode) const;
    void AddEntry(uint16_t id, uint32_t cell);

    CGlossSource* m_pSource = nullptr;
    const uint8_t* m_pText = nullptr; // first character after the byte-order mark
    size_t m_nLength = 0;             // code units up to the end of the text
    uint32_t m_nCodePage = kCodePageUtf8;
    std::vector<int32_t> m_buckets;
    std::vector<IndexEntry> m_entries;
};
