#pragma once
#include "autoplay/AutoPlaySystemClass.h"
#include "autoplay/CancelProc.h"

#include <cstdint>
#include <memory>
#include <mutex>

class ICancelObjectTable;

// The library's single global object: the module, the suppression state and
// the lock that keeps the start and stop entries from overlapping.
class NembraCancelDll {
public:
    NembraCancelDll(ICancelObjectTable& table, AutoPlaySystemClass systemClass, std::mutex& cancelLock);
    NembraCancelDll(const NembraCancelDll&) = delete;
    NembraCancelDll& operator=(const NembraCancelDll&) = delete;
    virtual ~NembraCancelDll();

    // Library loaded. False when the library must count as not loaded; the
    // suppression state is gone again then, and every entry answers 0.
    bool ProcessAttach(void* module);
    // Library unloaded: withdraws a standing announcement and frees the state.
    void ProcessDetach();

    // StartAutoPlayCancel (flags 1) and StartAutoPlayCancel2 (flags 3).
    int StartAutoPlayCancel(uint32_t flags);
    // StopAutoPlayCancel and WriteRegForAutoPlayCancel.
    int StopAutoPlayCancel();

    const CancelProc* GetCancelProc() const { return m_pCancelProc.get(); }
    void* GetModule() const { return m_hModule; }

private:
    ICancelObjectTable& m_table;
    AutoPlaySystemClass m_systemClass;
    std::mutex& m_cancelLock;
    void* m_hModule = nullptr;
    std::unique_ptr<CancelProc> m_pCancelProc;
};
