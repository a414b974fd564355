#pragma once
#include <cstdint>

class ICancelObjectTable;

// The suppression state: whether the cancellation object is announced, and
// the table's cookie for withdrawing it.
class CancelProc {
public:
    virtual ~CancelProc() = default;

    // Announces a new cancellation object with the given flags; the state
    // changes only when the table accepted it.
    bool RegisterCancelObject(ICancelObjectTable& table, uint32_t flags);
    // Withdraws the announcement and forgets it.
    void RevokeCancelObject(ICancelObjectTable& table);

    int32_t m_bRegistered = 0;
    uint32_t m_dwCookie = 0;
};
