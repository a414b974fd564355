/*
 * The progress window of an update, in two modes. Modal: DoModal creates the view, starts a worker
 * thread and runs the loop, while the worker extracts the contents files and runs the device-ID
 * engine. The worker reaches the window only by posting messages, which WindowProc hands to the
 * handlers on the window's thread. The worker ends the run by posting kMsgEndDialog, and that end
 * waits until no error box is open. Modeless: the caller drives the view directly with
 * SetStatusText and SetPercent.
 */
#include "update/CUpdateProgress.h"

#include "platform/ApplicationName.h"

#include "package/CResourceData.h"
#include "package/ResourceIds.h"
#include "platform/IClock.h"
#include "platform/IProgressView.h"
#include "platform/IResources.h"
#include "platform/IStopRequest.h"
#include "platform/ISystemInfo.h"
#include "update/CUpdateFirmwareDeviceID.h"
#include "update/UpdateMessages.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Private to the dialog: the worker's request to end the modal run.
constexpr uint32_t kMsgEndDialog = WM_USER + 110;

// Each progress call from the extraction sleeps this long on the worker thread.
constexpr uint32_t kWaitPerExtractedLineMs = 200;
// After posting the extraction error, the worker waits this long before going on.
constexpr uint32_t kWaitAfterExtractionErrorMs = 500;

// Used when the string store lacks the message, so that a failed extraction
// is never silent.
constexpr const char* kExtractionErrorFallback = "Apprication Error(0x%08x)";

// Formats the extraction message with its one code. The pattern comes from
// the string store, so it is never handed to printf: only "%08x"/"%x"/"%X"
// and "%%" are understood, anything else is copied as it stands.
std::string FormatWithCode(const std::string& pattern, uint32_t code) {
    // Example: "Error(0x%08x) %x" with code 0x1F gives "Error(0x0000001f) %x". Only the first code
    // specifier takes the code; a later one is copied as text.
    std::string out;
    bool used = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        // compare clamps at the end of the pattern, so a trailing '%' simply fails to match here.
        // "%%" emits one '%' and skips its second character.
        if (pattern.compare(i, 2, "%%") == 0) {
            out += '%';
            ++i;
            continue;
        }
        // 16 bytes hold the eight hex digits of a 32-bit code plus the terminator.
        char buffer[16];
        if (!used && pattern.compare(i, 4, "%08x") == 0) {
            std::snprintf(buffer, sizeof buffer, "%08x", code);
            // Together with the loop's ++i, this moves past all four characters of "%08x".
            i += 3;
        } else if (!used && (pattern.compare(i, 2, "%x") == 0 || pattern.compare(i, 2, "%X") == 0)) {
            std::snprintf(buffer, sizeof buffer, pattern[i + 1] == 'x' ? "%x" : "%X", code);
            i += 1;
        } else {
            // Only the '%' is emitted here; the character after it is copied by the next pass, so
            // "%d" stays "%d".
            out += '%';
            continue;
        }
        used = true;
        out += buffer;
    }
    return out;
}

} // namespace

// The platform is kept by value, and the pointers in it are shared with the caller.
CUpdateProgress::CUpdateProgress(const kfw::Platform& platform, kfw::IProgressView& view, kfw::IMessageLoop& loop,
                                 bool standalone)
    : m_platform(platform), m_view(view), m_loop(loop), m_bStandalone(standalone ? 1 : 0) {}

// The worker is joined first, so it no longer touches the loop or the members when the view goes.
CUpdateProgress::~CUpdateProgress() {
    if (m_worker.joinable())
        m_worker.join();
    // This does nothing when the window was never made or is already destroyed.
    DestroyWindow();
}

void CUpdateProgress::SetTexts(const std::string& caption, const std::string& copying, const std::string& updating,
                               const std::string& done) {
    m_strCaption = caption;
    m_strPhaseCopying = copying;
    m_strPhaseUpdating = updating;
    m_strPhaseDone = done;
}

void CUpdateProgress::SetErrorTexts(const std::string& noSpace, const std::string& cannotStart,
                                    const std::string& failed, const std::string& disconnected) {
    m_strErrNoSpace = noSpace;
    m_strErrCannotStart = cannotStart;
    m_strErrFailed = failed;
    m_strErrDisconnected = disconnected;
}

void CUpdateProgress::SetTargets(const std::string& root1, const std::string& root2, CResourceData* resources,
                                 const std::string& dest1, const std::string& dest2) {
    m_strRoot1 = root1;
    m_strRoot2 = root2;
    m_pResources = resources;
    m_strDest1 = dest1;
    m_strDest2 = dest2;
}

// The second root and destination keep whatever they held before.
void CUpdateProgress::SetSingleTarget(const std::string& root, CResourceData* resources, const std::string& dest) {
    m_strRoot1 = root;
    m_pResources = resources;
    m_strDest1 = dest;
}

bool CUpdateProgress::OnInitDialog() {
    m_view.SetCaption(m_strCaption);
    // Standalone (silent) runs have no wizard behind them to sit on, so the
    // window places itself.
    m_view.MakeTopmost(m_bStandalone != 0);
    // The controls get the member texts before the worker can post anything.
    UpdateData();
    if (m_bRunWorker)
        m_worker = std::thread(&CUpdateProgress::UpdateWorker, this);
    return true;
}

int CUpdateProgress::DoModal() {
    if (!m_view.Create())
        return -1;
    m_bCreated = true;
    // This is set before the worker starts, so that even an end request posted at once is honoured
    // rather than ignored by OnEndDialog.
    m_bModal = true;
    OnInitDialog();
    m_view.Show();
    // Run returns the value given to Quit, which is the worker's 1 from OnEndDialog or
    // OnUpdateError.
    const int result = m_loop.Run([this](const kfw::WindowMessage& message) { WindowProc(message); });
    m_bModal = false;
    // The worker's last act is ending the dialog, so this returns at once.
    if (m_worker.joinable())
        m_worker.join();
    DestroyWindow();
    return result;
}

bool CUpdateProgress::CreateModeless(const std::string& caption) {
    m_strCaption = caption;
    if (!m_view.Create())
        return false;
    m_bCreated = true;
    OnInitDialog();
    m_view.Show();
    return true;
}

void CUpdateProgress::DestroyWindow() {
    // The guard makes DestroyWindow idempotent across DoModal, CloseProgress and destruction.
    if (!m_bCreated)
        return;
    m_bCreated = false;
    m_view.Destroy();
}

void CUpdateProgress::UpdateData() {
    m_view.SetStatusText(m_strStatus);
    m_view.SetPercentText(m_strPercent);
}

void CUpdateProgress::SetStatusText(const std::string& text) {
    m_strStatus = text;
    UpdateData();
}

// There is no clamping here, so callers keep the value in 0..100. For example, 45 gives the bar 45
// and the text "45%".
void CUpdateProgress::SetPercent(int percent) {
    m_view.SetBarPosition(percent);
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", percent);
    m_strPercent = text;
    UpdateData();
}

void CUpdateProgress::SetMarquee(bool on) { m_view.SetMarquee(on); }

void CUpdateProgress::WindowProc(const kfw::WindowMessage& message) {
    switch (message.message) {
    case WM_UPDATE_PROGRESS: OnUpdateProgress(message.wParam, message.lParam); break;
    case WM_UPDATE_PHASE: OnUpdatePhase(message.wParam, message.lParam); break;
    case WM_UPDATE_ERROR: OnUpdateError(message.wParam, message.lParam); break;
    case WM_UPDATE_MARQUEE: OnUpdateMarquee(message.wParam, message.lParam); break;
    case kMsgEndDialog: OnEndDialog(static_cast<int>(message.wParam)); break;
    default: break;
    }
}

intptr_t CUpdateProgress::OnUpdateProgress(uintptr_t wParam, intptr_t) {
    SetPercent(static_cast<int>(wParam));
    return 0;
}

intptr_t CUpdateProgress::OnUpdatePhase(uintptr_t wParam, intptr_t) {
    switch (wParam) {
    case UPDPHASE_COPYING: m_strStatus = m_strPhaseCopying; break;
    // While the update runs, the bar shows a marquee and no number.
    case UPDPHASE_UPDATING:
        m_strStatus = m_strPhaseUpdating;
        SetMarquee(true);
        m_strPercent.clear();
        break;
    case UPDPHASE_DONE:
        m_strStatus = m_strPhaseDone;
        SetMarquee(false);
        SetPercent(100);
        // The bar stands full without a number.
        m_strPercent.clear();
        break;
    default: break;
    }
    UpdateData();
    return 0;
}

// An unknown code yields an empty text, for which OnUpdateError shows no box. For
// UPDERR_EXTRACTION, lParam carries the extraction's code.
std::string CUpdateProgress::ErrorText(uintptr_t code, intptr_t lParam) {
    switch (code) {
    case UPDERR_DISCONNECTED: return m_strErrDisconnected;
    case UPDERR_NO_SPACE: return m_strErrNoSpace;
    case UPDERR_CANNOT_START: return m_strErrCannotStart;
    case UPDERR_FAILED: return m_strErrFailed;
    case UPDERR_EXTRACTION: {
        std::string pattern;
        if (m_platform.resources != nullptr)
            pattern = m_platform.resources->LoadString(IDS_APPLICATION_ERROR);
        if (pattern.empty())
            pattern = kExtractionErrorFallback;
        return FormatWithCode(pattern, static_cast<uint32_t>(lParam));
    }
    default: return {};
    }
}

intptr_t CUpdateProgress::OnUpdateError(uintptr_t wParam, intptr_t lParam) {
    const std::string text = ErrorText(wParam, lParam);
    if (!text.empty()) {
        const std::string caption = m_platform.system != nullptr
                                        ? kfw::ApplicationNameOf(m_platform.system->GetExecutableName())
                                        : std::string();
        // The box runs its own message loop, which can dispatch kMsgEndDialog while it is open;
        // the count makes OnEndDialog defer that end.
        ++m_nOpenBoxes;
        m_view.ShowError(caption, text);
        --m_nOpenBoxes;
    }
    UpdateData();
    // The worker may have finished while the box was up: the window ends
    // only now that the user has confirmed it.
    if (m_bEndPending && m_nOpenBoxes == 0) {
        m_bEndPending = false;
        m_loop.Quit(m_nEndResult);
    }
    return 0;
}

intptr_t CUpdateProgress::OnUpdateMarquee(uintptr_t wParam, intptr_t) {
    SetMarquee(wParam != 0);
    return 0;
}

void CUpdateProgress::EndDialog(int result) { m_loop.Post(kMsgEndDialog, static_cast<uintptr_t>(result), 0); }

void CUpdateProgress::OnEndDialog(int result) {
    // A modeless window has no modal run to end, so the request is dropped.
    if (!m_bModal)
        return;
    if (m_nOpenBoxes > 0) {
        m_bEndPending = true;
        m_nEndResult = result;
        return;
    }
    m_loop.Quit(result);
}

// The extraction fills the first 30 % of the bar: for example, 5 of 10 posts 15. A total of 0
// posts nothing, which avoids the division.
void CUpdateProgress::ExtractProgressProc(uint32_t done, uint32_t total, void* context) {
    auto* dialog = static_cast<CUpdateProgress*>(context);
    if (dialog == nullptr || total == 0)
        return;
    dialog->m_loop.Post(WM_UPDATE_PROGRESS, static_cast<uintptr_t>(uint64_t{done} * 30 / total), 0);
    dialog->m_platform.clock->Sleep(kWaitPerExtractedLineMs);
}

void CUpdateProgress::UpdateWorker() {
    m_loop.Post(WM_UPDATE_PHASE, UPDPHASE_COPYING, 0);

    if (m_pResources != nullptr) {
        const uint32_t code = m_pResources->ExtractContents(false, &CUpdateProgress::ExtractProgressProc, this);
        // A run asked to stop ends without an error box to wait on.
        if (code != 0 && !kfw::IsStopRequested(m_platform.stop)) {
            m_loop.Post(WM_UPDATE_ERROR, UPDERR_EXTRACTION, static_cast<intptr_t>(code));
            m_platform.clock->Sleep(kWaitAfterExtractionErrorMs);
        }
        // The result is 1 only when the extraction returned 0; with no resources it is always 0.
        m_nResult = code == 0 ? 1 : 0;
    } else {
        m_nResult = 0;
    }

    if (m_nResult == 1) {
        // The engine is only needed once there is something to copy.
        CUpdateFirmwareDeviceID engine(m_platform, &m_loop, *m_pResources);
        std::vector<UPDATE_FILE_INFO> files;
        m_pResources->GetUpdateFileList(&files);
        // A standalone run uses the single target and reports completion. The wizard run may fall
        // back to the second target and leaves completion to the caller.
        if (m_bStandalone)
            m_nResult = engine.UpdateSingle(m_strRoot1, files, m_strDest1, true) ? 1 : 0;
        else
            m_nResult = engine.UpdateDual(m_strRoot1, m_strRoot2, files, m_strDest1, m_strDest2, false) ? 1 : 0;
    }

    // The dialog always ends with 1; success or failure is read through GetResult.
    EndDialog(1);
}
