/*
 * Cookies count up from 1, so registering never fails; revoking succeeds only for a cookie still
 * held.
 */
#include "autoplay/LocalCancelObjectTable.h"

bool LocalCancelObjectTable::Register(uint32_t flags, uint32_t& cookie)
{
    cookie = m_dwNextCookie++;
    m_entries[cookie] = flags;
    return true;
}

bool LocalCancelObjectTable::Revoke(uint32_t cookie)
{
    return m_entries.erase(cookie) == 1;
}
