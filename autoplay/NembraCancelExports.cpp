// Entry points of NembraCancel.dll. Everything else in the library stays
// hidden (visibility preset and the version script).
#include "autoplay/ICancelObjectTable.h"
#include "autoplay/NembraCancelDll.h"
#include "autoplay/linux/LinuxAutoPlayHost.h"

#include <dlfcn.h>

#include <mutex>
#include <new>

#define NEMBRA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Serialises the start and stop entries of the whole process.
std::mutex g_cancelLock;

// Made by the load routine rather than as static objects, so that nothing
// depends on the order in which the loader runs static initialisers.
LinuxAutoPlayHost* g_pHost = nullptr;
NembraCancelDll* g_pNembraCancelDll = nullptr;

void* OwnModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnModule), &info) == 0) {
        return nullptr;
    }
    return info.dli_fbase;
}

__attribute__((constructor)) void NembraCancelLoad() {
    try {
        g_pHost = new LinuxAutoPlayHost(LinuxAutoPlayHost::RulesFolder());
    } catch (...) {
        // Nothing may leave the loader's call; without a host every entry
        // answers 0.
        return;
    }
    // Only one updater runs at a time: a rule found now was left by one that
    // did not get to stop.
    g_pHost->Table().RemoveStaleRule();
    g_pNembraCancelDll = new (std::nothrow) NembraCancelDll(g_pHost->Table(), g_pHost->SystemClass(), g_cancelLock);
    if (g_pNembraCancelDll) {
        // A failed attach leaves no suppression state; every entry answers 0.
        g_pNembraCancelDll->ProcessAttach(OwnModule());
    }
}

__attribute__((destructor)) void NembraCancelUnload() {
    if (g_pNembraCancelDll) {
        g_pNembraCancelDll->ProcessDetach();
        delete g_pNembraCancelDll;
        g_pNembraCancelDll = nullptr;
    }
    delete g_pHost;
    g_pHost = nullptr;
}

} // namespace

NEMBRA_EXPORT int StartAutoPlayCancel() {
    return g_pNembraCancelDll ? g_pNembraCancelDll->StartAutoPlayCancel(kRegistrationKeepsAlive) : 0;
}

NEMBRA_EXPORT int StartAutoPlayCancel2() {
    return g_pNembraCancelDll
               ? g_pNembraCancelDll->StartAutoPlayCancel(kRegistrationKeepsAlive | kRegistrationAllowAnyClient)
               : 0;
}

NEMBRA_EXPORT int StopAutoPlayCancel() { return g_pNembraCancelDll ? g_pNembraCancelDll->StopAutoPlayCancel() : 0; }

// Kept for callers of the older interface: it withdraws, it writes nothing.
NEMBRA_EXPORT int WriteRegForAutoPlayCancel() { return StopAutoPlayCancel(); }
