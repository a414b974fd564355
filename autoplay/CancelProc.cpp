/*
 * Registering stores the table's cookie and sets the flag only when the table accepts; revoking
 * hands the cookie back and clears the flag whatever the table answers.
 */
#include "autoplay/CancelProc.h"

#include "autoplay/ICancelObjectTable.h"

bool CancelProc::RegisterCancelObject(ICancelObjectTable& table, uint32_t flags) {
    uint32_t cookie = 0;
    if (!table.Register(flags, cookie)) {
        return false;
    }
    m_dwCookie = cookie;
    m_bRegistered = 1;
    return true;
}

void CancelProc::RevokeCancelObject(ICancelObjectTable& table) {
    table.Revoke(m_dwCookie);
    m_bRegistered = 0;
}
