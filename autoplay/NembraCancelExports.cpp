// Entry points of NembraCancel.dll. Everything else in the library stays
// hidden (visibility preset and the version script).
#include "autoplay/ICancelObjectTable.h"
#include "autoplay/LocalCancelObjectTable.h"
#include "autoplay/NembraCancelDll.h"

#include <dlfcn.h>

#include <mutex>
#include <new>

#define NEMBRA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Serialises the start and stop entries of the whole process.
std::mutex g_cancelLock;

// Made by the load routine rather than as static objects, so that nothing
// depends on the order in which the loader runs static initialisers.
LocalCancelObjectTable* g_pCancelTable = nullptr;
NembraCancelDll* g_pNembraCancelDll = nullptr;

// Linux has only the version-6 style: the object is announced on the first
// start call.
constexpr AutoPlaySystemClass kSystemClass = AutoPlaySystemClass::Version6OrLater;

void* OwnModule()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnModule), &info) == 0) {
        return nullptr;
    }
    return info.dli_fbase;
}

__attribute__((constructor)) void NembraCancelLoad()
{
    g_pCancelTable = new (std::nothrow) LocalCancelObjectTable();
    if (!g_pCancelTable) {
        return;
    }
    g_pNembraCancelDll = new (std::nothrow) NembraCancelDll(*g_pCancelTable, kSystemClass, g_cancelLock);
    if (g_pNembraCancelDll) {
        // A failed attach leaves no suppression state; every entry answers 0.
        g_pNembraCancelDll->ProcessAttach(OwnModule());
    }
}

__attribute__((destructor)) void NembraCancelUnload()
{
    if (g_pNembraCancelDll) {
        g_pNembraCancelDll->ProcessDetach();
        delete g_pNembraCancelDll;
        g_pNembraCancelDll = nullptr;
    }
    delete g_pCancelTable;
    g_pCancelTable = nullptr;
}

} // namespace

NEMBRA_EXPORT int StartAutoPlayCancel()
{
    return g_pNembraCancelDll ? g_pNembraCancelDll->StartAutoPlayCancel(kRegistrationKeepsAlive) : 0;
}

NEMBRA_EXPORT int StartAutoPlayCancel2()
{
    return g_pNembraCancelDll
               ? g_pNembraCancelDll->StartAutoPlayCancel(kRegistrationKeepsAlive | kRegistrationAllowAnyClient)
               : 0;
}

NEMBRA_EXPORT int StopAutoPlayCancel()
{
    return g_pNembraCancelDll ? g_pNembraCancelDll->StopAutoPlayCancel() : 0;
}

// Kept for callers of the older interface: it withdraws, it writes nothing.
NEMBRA_EXPORT int WriteRegForAutoPlayCancel()
{
    return StopAutoPlayCancel();
}
