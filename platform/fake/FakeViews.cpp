/*
 * Progress windows write every call into a ProgressViewRecord that they share with the factory
 * that made them. The factory reads its settings (create failure, returning nothing, loop clock,
 * error hook, wizard maker) under its mutex at each creation, so a setter affects only objects
 * made afterwards. Views() copies each record, so a test gets a snapshot even after the window is
 * destroyed.
 */
#include "platform/fake/FakeViews.h"

#include <chrono>
#include <utility>

namespace kfw {

FakeProgressView::FakeProgressView(std::shared_ptr<ProgressViewRecord> record, bool createFails,
                                   std::function<void(const std::string&)> onError)
    : m_record(std::move(record)), m_bCreateFails(createFails), m_onError(std::move(onError)) {}

bool FakeProgressView::Create() {
    // A window set up to fail leaves its record untouched, so created stays false.
    if (m_bCreateFails)
        return false;
    m_record->created = true;
    return true;
}

void FakeProgressView::SetCaption(const std::string& caption) { m_record->caption = caption; }

void FakeProgressView::MakeTopmost(bool centreAndShow) {
    m_record->topmost = true;
    m_record->centred = centreAndShow;
    if (centreAndShow)
        m_record->shown = true;
}

void FakeProgressView::Show() { m_record->shown = true; }

void FakeProgressView::SetStatusText(const std::string& text) {
    m_record->status = text;
    // Consecutive equal texts are collapsed: setting A, A, B gives statuses [A, B], while status
    // holds the latest text after every call.
    if (m_record->statuses.empty() || m_record->statuses.back() != text)
        m_record->statuses.push_back(text);
}

void FakeProgressView::SetPercentText(const std::string& text) { m_record->percent = text; }

void FakeProgressView::SetBarPosition(int percent) {
    m_record->bar = percent;
    // Unlike statuses, positions keeps every value, repeats included.
    m_record->positions.push_back(percent);
}

void FakeProgressView::SetMarquee(bool on) { m_record->marquee = on; }

void FakeProgressView::ShowError(const std::string& caption, const std::string& text) {
    m_record->errors.push_back(caption + "|" + text);
    // The hook gets only the text, and runs after the "caption|text" entry is appended.
    if (m_onError)
        m_onError(text);
}

void FakeProgressView::Destroy() { m_record->destroyed = true; }

FakeViewFactory::FakeViewFactory(IMessageBox& messages) : m_messages(messages) {}

std::unique_ptr<IProgressView> FakeViewFactory::CreateProgressView() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // No record is kept in this case, so Views() does not show the request.
    if (m_bMakeNothing)
        return nullptr;
    auto record = std::make_shared<ProgressViewRecord>();
    m_records.push_back(record);
    // The window receives the create-failure flag and error hook as they are now; later FailCreate
    // or SetErrorHook calls do not reach it.
    return std::make_unique<FakeProgressView>(record, m_bCreateFails, m_errorHook);
}

std::unique_ptr<IMessageLoop> FakeViewFactory::CreateMessageLoop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bMakeNothing)
        return nullptr;
    // Every loop made is counted, whether or not it runs on the shared clock.
    ++m_loops;
    // The factory does not own the clock; it only passes it to each new loop.
    if (m_loopClock != nullptr)
        return std::make_unique<FakeMessageLoop>(*m_loopClock);
    return std::make_unique<FakeMessageLoop>();
}

void FakeViewFactory::SetLoopClock(FakeClock* clock) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loopClock = clock;
}

void FakeViewFactory::FailCreate(bool fail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bCreateFails = fail;
}

void FakeViewFactory::MakeNothing(bool nothing) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bMakeNothing = nothing;
}

void FakeViewFactory::SetErrorHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errorHook = std::move(hook);
}

std::vector<ProgressViewRecord> FakeViewFactory::Views() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ProgressViewRecord> views;
    for (const auto& record : m_records) views.push_back(*record);
    return views;
}

size_t FakeViewFactory::LoopCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loops;
}

std::unique_ptr<IWizardWindow> FakeViewFactory::CreateWizardWindow(IDeviceNotifier* notifier) {
    // The maker is copied under the lock and called after its release, so a maker may call back
    // into the factory without deadlocking on the non-recursive mutex.
    std::function<std::unique_ptr<IWizardWindow>(IDeviceNotifier*)> maker;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        maker = m_wizardMaker;
    }
    return maker ? maker(notifier) : nullptr;
}

void FakeViewFactory::SetWizardWindowMaker(std::function<std::unique_ptr<IWizardWindow>(IDeviceNotifier*)> maker) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wizardMaker = std::move(maker);
}

} // namespace kfw
