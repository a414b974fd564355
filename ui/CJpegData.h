#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace kfw {
class IResources;
}

// The picture of one wizard page: a JPEG of the program's resource store,
// kept with its pixel size. A picture that cannot be read as a JPEG leaves
// the page without one.
class CJpegData {
public:
    // Loads resource `id` of `type` and measures it; always true (a page
    // goes on without its picture).
    bool LoadFromResource(kfw::IResources& resources, std::string_view type, uint16_t id);
    // Reads the pixel size from the bytes; zero and no picture when they are
    // not a JPEG with a frame header.
    void Measure();
    bool HasPicture() const { return m_bPicture; }

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;

    // The frame size of a JPEG stream: false when `data` is not one (no start
    // marker, no frame header before the scan, or a cut segment).
    static bool ReadJpegSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height);

private:
    std::vector<uint8_t> m_bytes;
    bool m_bPicture = false;
};
