#pragma once
#include "autoplay/ICancelObjectTable.h"

#include <cstdint>
#include <map>

// Linux desktops have no hook through which a process can veto AutoPlay on a
// volume, so the announcement stays inside the process: the entry is kept for
// as long as it is registered and nobody outside looks at it.
class LocalCancelObjectTable : public ICancelObjectTable {
public:
    bool Register(uint32_t flags, uint32_t& cookie) override;
    bool Revoke(uint32_t cookie) override;

private:
    std::map<uint32_t, uint32_t> m_entries; // cookie -> flags
    uint32_t m_dwNextCookie = 1;
};
