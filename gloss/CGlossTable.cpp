/*
 * Indexes a UTF-16LE table whose first line is a tab-separated header of language codes and whose
 * other lines start with a decimal ID followed by tab-separated cells. BuildIndex picks one column
 * and records, in chained hash buckets, the code-unit offset where each line's cell in that column
 * begins. FindCell follows the chain for an ID and measures the cell up to the next tab, CR or LF.
 */
#include "CGlossTable.h"

#include "CGlossSource.h"

namespace {

constexpr char16_t kTab = u'\t';
constexpr char16_t kCr = u'\r';
constexpr char16_t kLf = u'\n';

bool EndsCell(char16_t c) { return c == kTab || c == kCr || c == kLf; }

} // namespace

CGlossTable::CGlossTable(CGlossSource* source) {
    // Under two bytes there is no room for the byte-order mark, so the table keeps no source and
    // every BuildIndex leaves it empty.
    if (source == nullptr || source->GetSize() < 2)
        return;
    const uint8_t* data = source->GetData();
    if (data[0] != 0xFF || data[1] != 0xFE)
        return;
    source->AddRef();
    m_pSource = source;
    m_pText = data + 2;
    // A trailing odd byte is no character.
    m_nLength = (source->GetSize() - 2) / 2;
}

CGlossTable::~CGlossTable() {
    if (m_pSource != nullptr)
        m_pSource->Release();
}

size_t CGlossTable::FindColumn(std::string_view languageCode) const {
    // Header cells from 1 onward: the first that is exactly the code, else
    // the first "ENU", else column 1.
    size_t column = 0;
    // Column 0 holds the IDs, so 0 in exact or english means that no match was found.
    size_t exact = 0;
    size_t english = 0;
    size_t pos = 0;
    while (true) {
        const size_t start = pos;
        while (pos < m_nLength && !EndsCell(At(pos))) ++pos;
        if (column > 0) {
            auto equals = [&](std::string_view code) {
                if (pos - start != code.size())
                    return false;
                for (size_t i = 0; i < code.size(); ++i) {
                    if (At(start + i) != static_cast<unsigned char>(code[i]))
                        return false;
                }
                return true;
            };
            if (exact == 0 && equals(languageCode))
                exact = column;
            if (english == 0 && equals("ENU"))
                english = column;
        }
        // Scanning stops at the first exact match, at the end of the text, or at the CR or LF that
        // ends the header.
        if (exact != 0 || pos >= m_nLength || At(pos) != kTab)
            break;
        ++pos;
        ++column;
    }
    // With header ID, JPN, ENU and code DEU there is no exact match, ENU was seen at column 2, so
    // 2 is returned.
    if (exact != 0)
        return exact;
    return english != 0 ? english : 1;
}

void CGlossTable::AddEntry(uint16_t id, uint32_t cell) {
    const size_t bucket = id % m_buckets.size();
    for (int32_t i = m_buckets[bucket]; i >= 0; i = m_entries[static_cast<size_t>(i)].next) {
        if (m_entries[static_cast<size_t>(i)].id == id) {
            // A later line with the same ID wins.
            m_entries[static_cast<size_t>(i)].cell = cell;
            return;
        }
    }
    m_entries.push_back(IndexEntry{id, cell, m_buckets[bucket]});
    m_buckets[bucket] = static_cast<int32_t>(m_entries.size() - 1);
}

void CGlossTable::BuildIndex(std::string_view languageCode) {
    m_buckets.clear();
    m_entries.clear();
    if (m_pSource == nullptr)
        return;

    size_t lines = 1;
    for (size_t i = 0; i < m_nLength; ++i) {
        if (At(i) == kLf)
            ++lines;
    }
    const size_t column = FindColumn(languageCode);
    // There are 1.2 buckets per line, at least one: 10 lines give 12 buckets, each starting empty
    // as -1.
    m_buckets.assign(lines * 12 / 10 > 0 ? lines * 12 / 10 : 1, -1);
    m_entries.reserve(lines);

    // Skip the header.
    size_t pos = 0;
    while (pos < m_nLength && At(pos) != kLf) ++pos;

    while (pos < m_nLength) {
        ++pos; // past the LF ending the previous line
        uint32_t id = 0;
        // A line without leading digits gets ID 0; the digits wrap into 16 bits, so 65537 becomes
        // ID 1.
        while (pos < m_nLength && At(pos) >= u'0' && At(pos) <= u'9') {
            // Only the low 16 bits of the number count.
            id = (id * 10 + (At(pos) - u'0')) & 0xFFFFu;
            ++pos;
        }
        size_t cellsSkipped = 0;
        // Column n begins just after the line's n-th tab; any non-digit text before the first tab
        // belongs to cell 0 and is skipped.
        while (cellsSkipped < column && pos < m_nLength) {
            const char16_t c = At(pos);
            if (c == kCr || c == kLf)
                break;
            if (c == kTab)
                ++cellsSkipped;
            ++pos;
        }
        // The cell must lie within the line: a line with fewer cells gets
        // no entry. A cell may be empty, even at the very end of the text.
        if (cellsSkipped == column && pos <= UINT32_MAX)
            AddEntry(static_cast<uint16_t>(id), static_cast<uint32_t>(pos));
        while (pos < m_nLength && At(pos) != kLf) ++pos;
    }
}

bool CGlossTable::FindCell(uint16_t id, gloss::GlossCell& cell) const {
    if (m_buckets.empty())
        return false;
    for (int32_t i = m_buckets[id % m_buckets.size()]; i >= 0; i = m_entries[static_cast<size_t>(i)].next) {
        const IndexEntry& entry = m_entries[static_cast<size_t>(i)];
        if (entry.id != id)
            continue;
        // The cell ends at the next tab, CR or LF, or at the end of the text; cell.begin points
        // into the source bytes, which the table keeps referenced.
        size_t end = entry.cell;
        while (end < m_nLength && !EndsCell(At(end))) ++end;
        cell.begin = m_pText + 2 * static_cast<size_t>(entry.cell);
        cell.length = end - entry.cell;
        return true;
    }
    return false;
}
