/*
 * Converts UTF-16LE table cells to UTF-8 and resolves backslash escapes in place. NextChar decodes
 * one character, joining a valid surrogate pair and replacing any lone surrogate with '?'. The
 * measuring and writing passes both go through it, and PutUtf8 uses the same thresholds as
 * EncodedLength, so Utf8Length matches what ConvertToUtf8 writes.
 */
#include "GlossText.h"

#include <cstdint>
#include <cstring>

namespace gloss {
namespace {

constexpr char32_t kDefaultChar = U'?';

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Decodes the character at index and advances index past it.
char32_t NextChar(const GlossCell& cell, size_t& index) {
    const char16_t unit = cell.At(index++);
    // The index check keeps a high surrogate in the last unit from reading past the cell.
    if (IsHighSurrogate(unit) && index < cell.length) {
        const char16_t low = cell.At(index);
        if (IsLowSurrogate(low)) {
            ++index;
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    if (IsHighSurrogate(unit) || IsLowSurrogate(unit))
        return kDefaultChar;
    return unit;
}

size_t EncodedLength(char32_t c) {
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (c < 0x10000)
        return 3;
    return 4;
}

// The character an escape pair stands for, or -1 when the pair is no escape.
int EscapedChar(unsigned int c) {
    // '0' maps to 0, which the caller treats as the end of the text; any other character after a
    // backslash leaves both characters as they are.
    switch (c) {
    case '"': return 0x22;
    case '\'': return 0x27;
    case '0': return 0x00;
    case '?': return 0x3F;
    case '\\': return 0x5C;
    case 'a': return 0x07;
    case 'b': return 0x08;
    case 'c': return 0x0F;
    case 'n': return 0x0A;
    case 'r': return 0x0D;
    case 't': return 0x09;
    case 'v': return 0x0B;
    default: return -1;
    }
}

template <typename Char>
size_t ResolveEscapesIn(Char* text, size_t read = 0) {
    // Writing never overtakes reading, so the text can be rewritten in place, each escape pair
    // shrinking to one character.
    size_t write = read;
    while (text[read] != 0) {
        if (text[read] == '\\') {
            const int replacement = EscapedChar(static_cast<unsigned int>(text[read + 1]));
            if (replacement == 0) {
                // "\0" ends the text where it stands.
                break;
            }
            if (replacement > 0) {
                text[write++] = static_cast<Char>(replacement);
                read += 2;
                continue;
            }
        }
        // A backslash just before the terminator is copied as it is, and the next loop test then
        // stops at the terminator.
        text[write++] = text[read++];
    }
    text[write] = 0;
    // For the four characters a, backslash, t, b the result is a, tab, b, and 3 is returned.
    return write;
}

// Writes one character; out must have room for EncodedLength(c) bytes.
char* PutUtf8(char32_t c, char* out) {
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

} // namespace

size_t Utf8Length(const GlossCell& cell) {
    size_t bytes = 0;
    for (size_t index = 0; index < cell.length;) bytes += EncodedLength(NextChar(cell, index));
    return bytes;
}

void ConvertToUtf8(const GlossCell& cell, char* out) {
    for (size_t index = 0; index < cell.length;) out = PutUtf8(NextChar(cell, index), out);
}

size_t ConvertToUtf8Bounded(const GlossCell& cell, char* out, size_t capacity) {
    char* const begin = out;
    size_t room = capacity;
    for (size_t index = 0; index < cell.length;) {
        const uint8_t* unit = cell.begin + 2 * index;
        // A unit whose high byte is 0 and whose low byte is below 0x80 is ASCII and is copied
        // without decoding.
        if (unit[1] == 0 && unit[0] < 0x80) {
            // Most texts are mostly ASCII.
            if (room == 0)
                return SIZE_MAX;
            *out++ = static_cast<char>(unit[0]);
            --room;
            ++index;
            continue;
        }
        const char32_t c = NextChar(cell, index);
        const size_t length = EncodedLength(c);
        // A character that would not fit whole stops the conversion; the bytes written before it
        // stay.
        if (length > room)
            return SIZE_MAX;
        out = PutUtf8(c, out);
        room -= length;
    }
    return static_cast<size_t>(out - begin);
}

size_t ResolveEscapes(char* text) {
    // Nothing moves before the first backslash.
    const char* backslash = std::strchr(text, '\\');
    // Without a backslash the text is unchanged, so only its length is needed.
    if (backslash == nullptr)
        return std::strlen(text);
    return ResolveEscapesIn(text, static_cast<size_t>(backslash - text));
}

size_t ResolveEscapes(unsigned short* text) { return ResolveEscapesIn(text); }

} // namespace gloss
