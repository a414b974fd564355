#pragma once
#include "platform/IMessageLoop.h"
#include "platform/Platform.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class CResourceData;

namespace kfw {
class IProgressView;
}

// The progress window of an update: a status text, a bar and a percent text.
//
// Modal with its own worker (device-ID updates): fill in texts and targets,
// set m_bRunWorker and call DoModal on the window's thread. The worker
// extracts the contents files, runs the device-ID engine, stores the outcome
// (GetResult) and ends the dialog; it speaks to the window only through
// posted messages. Nothing else ends the modal run.
//
// Modeless (PID updates): CreateModeless, then SetStatusText / SetPercent
// from the window's thread, DestroyWindow (or destruction) at the end.
//
// The widgets are behind kfw::IProgressView and the message queue behind
// kfw::IMessageLoop, so the logic runs the same on a console, on Qt, or on
// test doubles.
class CUpdateProgress {
public:
    // `platform` needs clock, files, system, resources; the engine also uses
    // devices and mutexes. Everything must outlive the dialog.
    CUpdateProgress(const kfw::Platform& platform, kfw::IProgressView& view, kfw::IMessageLoop& loop, bool standalone);
    CUpdateProgress(const CUpdateProgress&) = delete;
    CUpdateProgress& operator=(const CUpdateProgress&) = delete;
    virtual ~CUpdateProgress();

    void SetTexts(const std::string& caption, const std::string& copying, const std::string& updating,
                  const std::string& done);
    // Texts for the codes 6, 7, 8 and 5, in this order.
    void SetErrorTexts(const std::string& noSpace, const std::string& cannotStart, const std::string& failed,
                       const std::string& disconnected);
    void SetTargets(const std::string& root1, const std::string& root2, CResourceData* resources,
                    const std::string& dest1, const std::string& dest2);
    void SetSingleTarget(const std::string& root, CResourceData* resources, const std::string& dest);

    // Runs the window until the worker ends it: 1 then, -1 when the window
    // cannot be made. The update's outcome is GetResult, not this value.
    int DoModal();
    // Nonzero after a successful update.
    int32_t GetResult() const { return m_nResult.load(); }

    bool CreateModeless(const std::string& caption);
    void DestroyWindow();
    void SetStatusText(const std::string& text);
    void SetPercent(int percent);
    void SetMarquee(bool on);

    // The window's message handlers; each returns 0. Run on the window's thread.
    intptr_t OnUpdateProgress(uintptr_t wParam, intptr_t lParam);
    intptr_t OnUpdatePhase(uintptr_t wParam, intptr_t lParam);
    intptr_t OnUpdateError(uintptr_t wParam, intptr_t lParam);
    intptr_t OnUpdateMarquee(uintptr_t wParam, intptr_t lParam);
    // Dispatches one message of the loop to its handler.
    void WindowProc(const kfw::WindowMessage& message);

    // Any thread: asks the modal run to end with `result` once no message box
    // of the window is open any more.
    void EndDialog(int result);

    // Set by the caller before DoModal: start the update worker.
    int32_t m_bRunWorker = 0;

    // Visible for the callers that fill them in and for tests.
    std::string m_strCaption;
    std::string m_strPhaseCopying;
    std::string m_strPhaseUpdating;
    std::string m_strPhaseDone;
    std::string m_strErrNoSpace;
    std::string m_strErrCannotStart;
    std::string m_strErrFailed;
    std::string m_strErrDisconnected;
    std::string m_strRoot1;
    std::string m_strRoot2;
    std::string m_strDest1;
    std::string m_strDest2;
    CResourceData* m_pResources = nullptr;
    std::string m_strPercent;
    std::string m_strStatus;

private:
    // Window initialisation: caption, topmost (and centred when standalone),
    // member texts into the controls, the worker when asked for.
    bool OnInitDialog();
    // Moves m_strStatus and m_strPercent into the two static controls.
    void UpdateData();
    void OnEndDialog(int result);
    void UpdateWorker();
    static void ExtractProgressProc(uint32_t done, uint32_t total, void* context);
    std::string ErrorText(uintptr_t code, intptr_t lParam);

    kfw::Platform m_platform;
    kfw::IProgressView& m_view;
    kfw::IMessageLoop& m_loop;

    std::atomic<int32_t> m_nResult{0};
    const int32_t m_bStandalone;
    bool m_bCreated = false;
    bool m_bModal = false;
    // Message boxes open on the window's thread, and an end that arrived
    // while one was open (a box's own loop keeps dispatching messages).
    int m_nOpenBoxes = 0;
    bool m_bEndPending = false;
    int m_nEndResult = 0;
    std::thread m_worker;
};
