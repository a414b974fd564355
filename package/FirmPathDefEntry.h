#pragma once
#include <cstdint>
#include <string>

// One line of the contents list: resource number, size, path on the recorder.
struct FIRM_PATH_DEF_ENTRY {
    uint16_t wResId = 0;
    uint32_t dwSize = 0;
    std::string strPath;

    friend bool operator==(const FIRM_PATH_DEF_ENTRY&, const FIRM_PATH_DEF_ENTRY&) = default;
};
