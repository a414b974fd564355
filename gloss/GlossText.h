#pragma once
#include <cstddef>
#include <cstdint>

namespace gloss {

// A cell of a table: UTF-16 little-endian code units read byte by byte, so a
// table needs neither alignment nor a little-endian host.
struct GlossCell {
    const uint8_t* begin = nullptr;
    size_t length = 0; // in code units

    char16_t At(size_t index) const { return static_cast<char16_t>(begin[2 * index] | (begin[2 * index + 1] << 8)); }
};

// Bytes the cell needs in UTF-8; an unpaired surrogate counts as the default
// character '?'.
size_t Utf8Length(const GlossCell& cell);

// Writes the UTF-8 form of the cell (exactly Utf8Length bytes, no terminator).
void ConvertToUtf8(const GlossCell& cell, char* out);

// Converts into out when the result needs at most capacity bytes; returns
// the bytes written, or SIZE_MAX (out then holds a partial text) when not.
size_t ConvertToUtf8Bounded(const GlossCell& cell, char* out, size_t capacity);

// Resolves backslash escapes of a terminated text in place, left to right;
// returns the length of the result.
size_t ResolveEscapes(char* text);
size_t ResolveEscapes(unsigned short* text);

} // namespace gloss
