#pragma once
#include <cstdint>
#include <string>

// One file to write to the recorder: its path below the recorder's root, the
// extracted copy on this computer and its size.
struct UPDATE_FILE_INFO {
    std::string strPath;
    std::string strLocalPath;
    uint32_t dwSize = 0;
    uint32_t dwReserved1 = 0;
    uint32_t dwReserved2 = 0;

    friend bool operator==(const UPDATE_FILE_INFO&, const UPDATE_FILE_INFO&) = default;
};
