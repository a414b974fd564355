// Any text as a version: parsing never fails and printing then parsing a
// version without a letter gives it back.
#include "package/FirmVersion.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FIRM_VERSION version;
    ParseVersion(std::string_view(reinterpret_cast<const char*>(data), size), version);
    const std::string text = FormatVersion(version);
    if (version.wLetter <= 26) {
        FIRM_VERSION again;
        ParseVersion(text, again);
        if (again != version)
            __builtin_trap();
    }
    return 0;
}
