#pragma once
#include <cstdint>

// Messages the update worker and the engines post to the progress dialog.
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_UPDATE_PROGRESS = WM_USER + 100; // wParam: percent 0..100
inline constexpr uint32_t WM_UPDATE_PHASE = WM_USER + 101;    // wParam: UPDPHASE_*
inline constexpr uint32_t WM_UPDATE_ERROR = WM_USER + 102;    // wParam: UPDERR_*, lParam: extraction code
inline constexpr uint32_t WM_UPDATE_MARQUEE = WM_USER + 103;  // wParam: nonzero = moving bar on

// Phases of an update.
inline constexpr uint32_t UPDPHASE_COPYING = 1;
inline constexpr uint32_t UPDPHASE_UPDATING = 2;
inline constexpr uint32_t UPDPHASE_DONE = 4;

// Result codes of a failed update.
inline constexpr uint32_t UPDERR_DISCONNECTED = 5;
inline constexpr uint32_t UPDERR_NO_SPACE = 6;
inline constexpr uint32_t UPDERR_CANNOT_START = 7;
inline constexpr uint32_t UPDERR_FAILED = 8;
inline constexpr uint32_t UPDERR_EXTRACTION = 9;
