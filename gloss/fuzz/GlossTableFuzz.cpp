// Table parser and lookup under arbitrary table bytes: a table goes in as a
// memory block, is indexed for a language and asked for texts through every
// lookup form; results must agree with what was written.

#include "KesGloss.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

const uint16_t kLanguages[] = {0x0411, 0x0409, 0x0407, 0x040C, 0x0000, 0x0413, 0x0404, 0x0804};

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void LookUp(unsigned int id, int narrowSize, int wideSize) {
    std::vector<char> narrow(static_cast<size_t>(narrowSize) + 1, '\x55');
    const int length = KesGetStringA(id, narrow.data(), narrowSize);
    Check(length >= 0 && length <= narrowSize - 1);
    Check(static_cast<size_t>(length) == std::strlen(narrow.data()));
    Check(narrow[static_cast<size_t>(narrowSize)] == '\x55');

    std::vector<unsigned short> wide(static_cast<size_t>(wideSize) + 1, 0x5555);
    const int wideLength = KesGetStringW(id, wide.data(), wideSize);
    Check(wideLength >= 0 && wideLength <= wideSize - 1);
    Check(wide[static_cast<size_t>(wideLength)] == 0);
    Check(wide[static_cast<size_t>(wideSize)] == 0x5555);

    std::string text;
    const std::string copy = KesGetString(id, text);
    Check(copy == text);
    // A text that fits the narrow buffer is the same text. Number 3 is also
    // a string resource of the library, which the narrow form falls back to
    // (cut to the buffer) when the table's text does not fit.
    if (length > 0 && (id & 0xFFFF) != 3)
        Check(text == narrow.data());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const uint16_t language = kLanguages[data[0] % std::size(kLanguages)];
    const int narrowSize = 1 + data[1] % 64;
    const bool addMark = (data[2] & 1) != 0;
    data += 3;
    size -= 3;

    std::vector<uint8_t> table;
    if (addMark) {
        table.push_back(0xFF);
        table.push_back(0xFE);
    }
    table.insert(table.end(), data, data + size);

    KesGlossInit("ENU");
    // Twice, so that lookups run over two tables of the same bytes.
    KesInsertStringTable(table.data(), table.size());
    KesInsertStringTable(table.data(), table.size());
    KesSetStringLangID(language);

    const unsigned int fixedIds[] = {0, 1, 3, 100, 10000, 65535, 65536 + 100};
    for (unsigned int id : fixedIds) LookUp(id, narrowSize, narrowSize);
    // IDs that appear in the input as decimal digits.
    for (size_t i = 0; i + 1 < table.size() && i < 64; i += 2) {
        unsigned int id = 0;
        for (size_t j = i; j + 1 < table.size() && j < i + 10; j += 2) {
            const unsigned int c = table[j] | (table[j + 1] << 8);
            if (c < '0' || c > '9')
                break;
            id = id * 10 + (c - '0');
        }
        LookUp(id, narrowSize, 512);
    }
    KesGlossExit();
    return 0;
}
