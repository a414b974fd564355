#include "autoplay/UdevAutoPlayRule.h"

std::string UdevAutoPlayRule::Text(SuppressionMode mode) {
    std::string text = "# Written by kestrel-fwup while it updates a recorder and removed when it\n"
                       "# ends (or, after a crash, when the next updater starts). The recorder's\n"
                       "# volumes come and go during an update; the desktop is not to mount them\n"
                       "# or open windows for them each time.\n"
                       "ACTION==\"remove\", GOTO=\"kestrel_fwup_autoplay_end\"\n"
                       "SUBSYSTEM!=\"block\", GOTO=\"kestrel_fwup_autoplay_end\"\n";
    if (mode == SuppressionMode::AllDrives) {
        // "ALL": every drive the user can plug in or load a disc into.
        text += "ENV{ID_BUS}==\"usb\", ENV{UDISKS_AUTO}=\"0\"\n"
                "ENV{ID_CDROM}==\"1\", ENV{UDISKS_AUTO}=\"0\"\n";
    } else {
        // The maker's recorders with a drive: product ID 0, or 0x200-0x27F.
        text += "ENV{ID_VENDOR_ID}!=\"2c7d\", GOTO=\"kestrel_fwup_autoplay_end\"\n"
                "ENV{ID_MODEL_ID}==\"0000\", ENV{UDISKS_AUTO}=\"0\"\n"
                "ENV{ID_MODEL_ID}==\"02[0-7][0-9a-fA-F]\", ENV{UDISKS_AUTO}=\"0\"\n";
    }
    text += "LABEL=\"kestrel_fwup_autoplay_end\"\n";
    return text;
}
