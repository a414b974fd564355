/*
 * Loads a page picture's bytes from the resource store and measures them by walking the JPEG
 * marker segments to the first frame header, whose height and width give the size. HasPicture and
 * the size come only from Measure, so it must run after any change to the bytes.
 */
#include "ui/CJpegData.h"

#include "platform/IResources.h"

bool CJpegData::LoadFromResource(kfw::IResources& resources, std::string_view type, uint16_t id) {
    m_bytes.clear();
    const uint8_t* data = resources.Load(type, id);
    const uint32_t size = resources.Size(type, id);
    // A missing or empty resource leaves the bytes empty, which Measure then reports as no
    // picture.
    if (data != nullptr && size != 0)
        m_bytes.assign(data, data + size);
    Measure();
    return true;
}

void CJpegData::Measure() {
    m_nWidth = 0;
    m_nHeight = 0;
    m_bPicture = ReadJpegSize(m_bytes.data(), m_bytes.size(), m_nWidth, m_nHeight);
    if (!m_bPicture) {
        m_nWidth = 0;
        m_nHeight = 0;
    }
}

bool CJpegData::ReadJpegSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height) {
    if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    size_t pos = 2;
    // Each step needs a marker and its two length bytes; data cut off before a frame header ends
    // the loop with false.
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF)
            return false;
        const uint8_t marker = data[pos + 1];
        if (marker == 0xFF) { // fill byte
            // Moving on by one byte makes the second 0xFF the start of the next marker, so a run
            // of fill bytes is skipped.
            ++pos;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2; // markers without a length
            continue;
        }
        // Big-endian length that counts its own two bytes but not the marker, so the next segment
        // starts at pos + 2 + length.
        const size_t length = (size_t{data[pos + 2]} << 8) | data[pos + 3];
        if (length < 2 || pos + 2 + length > size)
            return false;
        // Frame headers: baseline, extended, progressive, lossless and the
        // arithmetic-coded ones (C4, C8 and CC are not frames).
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 7)
                return false;
            // The precision byte sits at pos + 4; a length of at least 7, together with the bound
            // check above, keeps pos + 8 inside the data.
            height = static_cast<int32_t>((data[pos + 5] << 8) | data[pos + 6]);
            width = static_cast<int32_t>((data[pos + 7] << 8) | data[pos + 8]);
            return width > 0 && height > 0;
        }
        if (marker == 0xDA || marker == 0xD9)
            return false; // scan or end before any frame header
        pos += 2 + length;
    }
    return false;
}
