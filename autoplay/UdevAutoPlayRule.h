#pragma once
#include "autoplay/SuppressionMode.h"

#include <string>

// The udev rule that keeps the desktop quiet about the recorder's volumes
// while an update runs. It marks the block devices of the maker's recorders
// (or, with "ALL", of every USB and optical drive) with UDISKS_AUTO=0: udisks
// then reports them as not to be started automatically, and the desktop's
// volume monitors (GNOME's, udiskie) neither mount them nor open a window or
// an autorun prompt for them. Everything else is left alone.
class UdevAutoPlayRule {
public:
    // After 60-persistent-storage.rules, which gives block devices their
    // USB IDs (ID_VENDOR_ID, ID_MODEL_ID, ID_BUS), and before the desktop
    // reads the result.
    static constexpr const char* kFileName = "70-kestrel-fwup-autoplay.rules";

    static std::string Text(SuppressionMode mode);
};
