// Any bytes as a contents list, held in a heap block of exactly their size
// so that a read past the end is caught.
#include "package/CResourceData.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto exact = std::make_unique<uint8_t[]>(size);
    if (size != 0)
        std::memcpy(exact.get(), data, size);
    std::vector<FIRM_PATH_DEF_ENTRY> list;
    CResourceData::ParseContentsList(exact.get(), size, &list);
    // Every entry ends in a line break: at most one entry per two units.
    if (list.size() > size / 4 + 1)
        __builtin_trap();
    return 0;
}
