#pragma once
#include <cstdint>

// Numbers of the package items in the program's resource store (type "BIN").
inline constexpr char kResourceTypeBin[] = "BIN";
inline constexpr uint16_t IDR_BIN_INI = 204;
inline constexpr uint16_t IDR_BIN_GLOSSARY = 206;
inline constexpr uint16_t IDR_BIN_WIZARD1_JPEG = 161;
inline constexpr uint16_t IDR_BIN_WIZARD2_JPEG = 159;
inline constexpr uint16_t IDR_BIN_WIZARD3_JPEG = 160;
inline constexpr uint16_t IDR_BIN_GLOSSDLL = 207;
inline constexpr uint16_t IDR_BIN_CANCELDLL = 165;
inline constexpr uint16_t IDR_BIN_CONTENTS_LIST = 250;
// String resource of the extraction error message.
inline constexpr uint16_t IDS_APPLICATION_ERROR = 401;

// Result codes of the extraction: kind in the high half, item in the low half.
inline constexpr uint32_t RESERR_SIZE = 0x00010000;
inline constexpr uint32_t RESERR_LOAD = 0x00020000;
inline constexpr uint32_t RESERR_CREATE = 0x00040000;
inline constexpr uint32_t RESERR_WRITE = 0x00080000;
// The run was asked to stop before every file was written.
inline constexpr uint32_t RESERR_STOPPED = 0x00100000;

inline constexpr uint32_t RESBIT_INI = 0x0001;
inline constexpr uint32_t RESBIT_CONTENTS = 0x0002;
inline constexpr uint32_t RESBIT_GLOSSARY = 0x0004;
inline constexpr uint32_t RESBIT_JPEG1 = 0x0008;
inline constexpr uint32_t RESBIT_JPEG2 = 0x0010;
inline constexpr uint32_t RESBIT_JPEG3 = 0x0020;
inline constexpr uint32_t RESBIT_GLOSSDLL = 0x0040;
inline constexpr uint32_t RESBIT_CANCELDLL = 0x0080;
