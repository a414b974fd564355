#include "autoplay/linux/RecorderMountingThread.h"

#include "autoplay/RecorderVolumeMounter.h"
#include "platform/IDeviceNotifier.h"
#include "platform/IDiagnosticLog.h"
#include "platform/console/ConsoleEventLoop.h"

namespace {

// Asks the thread's loop to end; only ever posted by Stop.
constexpr uint32_t kWmQuitMounting = 0x0400;

} // namespace

RecorderMountingThread::RecorderMountingThread(kfw::IVolumeMounter& mounter, kfw::IDeviceNotifier& notifier,
                                               kfw::IDiagnosticLog& log, kfw::IClock& clock)
    : m_mounter(mounter), m_notifier(notifier), m_log(log), m_clock(clock) {}

RecorderMountingThread::~RecorderMountingThread() { Stop(); }

void RecorderMountingThread::Start() {
    if (m_thread.joinable())
        return;
    m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void RecorderMountingThread::Stop() {
    if (!m_thread.joinable())
        return;
    m_thread.request_stop();
    m_thread.join();
}

void RecorderMountingThread::Run(std::stop_token stop) {
    kfw::ConsoleEventLoop loop(m_clock);
    if (!m_notifier.Start(loop))
        m_log.Write("no device notices: recorder volumes that arrive from now on are not mounted by the updater");
    RecorderVolumeMounter mounter(m_mounter, m_notifier, loop, m_log);
    mounter.Start();
    // Made last: when the stop was asked for already, it posts at once and
    // the loop ends before handling anything else.
    const std::stop_callback quit(stop, [&loop] { loop.Post(kWmQuitMounting, 0, 0); });
    loop.Run([&](const kfw::WindowMessage& message) {
        if (message.message == kWmQuitMounting)
            loop.Quit(0);
        else
            mounter.OnMessage(message);
    });
    mounter.Stop();
    m_notifier.Stop();
}
