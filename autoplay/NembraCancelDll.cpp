/*
 * Owns the suppression state from library load to unload and makes every entry depend on it.
 * Attach creates the state and, on version 5 systems, registers at once. Start registers on
 * version 5 and later systems when nothing stands. Stop withdraws a standing registration but
 * keeps the state, and detach withdraws it and frees the state. Start and stop take the shared
 * lock; attach and detach do not.
 */
#include "autoplay/NembraCancelDll.h"

#include "autoplay/ICancelObjectTable.h"

#include <new>

NembraCancelDll::NembraCancelDll(ICancelObjectTable& table, AutoPlaySystemClass systemClass, std::mutex& cancelLock)
    : m_table(table), m_systemClass(systemClass), m_cancelLock(cancelLock) {}

NembraCancelDll::~NembraCancelDll() { ProcessDetach(); }

bool NembraCancelDll::ProcessAttach(void* module) {
    m_hModule = module;
    if (!m_pCancelProc) {
        m_pCancelProc.reset(new (std::nothrow) CancelProc());
        if (!m_pCancelProc) {
            return false;
        }
    }
    // Version 5 shells look for the object only while the volume arrives, so
    // it has to be there before anybody calls a start entry.
    if (m_systemClass == AutoPlaySystemClass::Version5 && !m_pCancelProc->m_bRegistered) {
        if (!m_pCancelProc->RegisterCancelObject(m_table, kRegistrationKeepsAlive)) {
            // Dropping the state makes every entry answer 0, as a failed attach promises.
            m_pCancelProc.reset();
            return false;
        }
    }
    return true;
}

void NembraCancelDll::ProcessDetach() {
    if (!m_pCancelProc) {
        return;
    }
    if (m_pCancelProc->m_bRegistered) {
        m_pCancelProc->RevokeCancelObject(m_table);
    }
    m_pCancelProc.reset();
}

int NembraCancelDll::StartAutoPlayCancel(uint32_t flags) {
    std::lock_guard<std::mutex> guard(m_cancelLock);
    if (!m_pCancelProc) {
        return 0;
    }
    // Older systems get 1 without any registration; an attach-time registration on version 5
    // stands, so its flags are kept.
    if (!m_pCancelProc->m_bRegistered && m_systemClass != AutoPlaySystemClass::Older) {
        if (!m_pCancelProc->RegisterCancelObject(m_table, flags)) {
            return 0;
        }
    }
    return 1;
}

int NembraCancelDll::StopAutoPlayCancel() {
    std::lock_guard<std::mutex> guard(m_cancelLock);
    if (!m_pCancelProc) {
        return 0;
    }
    if (m_pCancelProc->m_bRegistered) {
        m_pCancelProc->RevokeCancelObject(m_table);
    }
    return 1;
}
