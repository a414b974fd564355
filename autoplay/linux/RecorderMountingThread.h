#pragma once
#include "autoplay/IRecorderMounting.h"

#include <thread>

namespace kfw {
class IClock;
class IDeviceNotifier;
class IDiagnosticLog;
class IVolumeMounter;
} // namespace kfw

// The updater's mounting of recorder volumes on a thread of its own, with a
// loop of its own: the library cannot rely on its caller's thread pumping
// (a silent run has no window loop), and mounting waits for the disk
// manager. The notifier and the mounter are used on that thread only.
class RecorderMountingThread : public IRecorderMounting {
public:
    // Not owned; they must outlive this object. Nothing here loads a
    // library, so stopping from the library's unload cannot wait on the
    // loader.
    RecorderMountingThread(kfw::IVolumeMounter& mounter, kfw::IDeviceNotifier& notifier, kfw::IDiagnosticLog& log,
                           kfw::IClock& clock);
    ~RecorderMountingThread() override;
    RecorderMountingThread(const RecorderMountingThread&) = delete;
    RecorderMountingThread& operator=(const RecorderMountingThread&) = delete;

    void Start() override;
    void Stop() override;

private:
    void Run(std::stop_token stop);

    kfw::IVolumeMounter& m_mounter;
    kfw::IDeviceNotifier& m_notifier;
    kfw::IDiagnosticLog& m_log;
    kfw::IClock& m_clock;
    std::jthread m_thread;
};
