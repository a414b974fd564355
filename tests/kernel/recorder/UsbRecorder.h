#pragma once
#include "platform/IClock.h"
#include "platform/sim/SimDeviceHandle.h"
#include "sim/EventLog.h"
#include "sim/RecorderConfig.h"
#include "sim/VirtualRecorder.h"
#include "tests/kernel/recorder/BlockCommands.h"
#include "tests/kernel/recorder/BulkOnlyTransport.h"
#include "tests/kernel/recorder/FunctionFsDevice.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kfw::kernellane {

struct UsbRecorderOptions {
    std::string ffsDir;
    std::string udcFile;
    std::string udcName;
    std::vector<std::string> backing; // one block device or file per volume, in LUN order
    bool unplugAfterBegin = false;    // pulled out right after answering BeginUpdate
    bool unplugDuringExecute = false; // pulled out when ExecuteUpdate arrives, before answering it
};

// The virtual recorder on a USB bus: the same model (kfw::sim::VirtualRecorder,
// its command set, state and faults) answers INQUIRY and the vendor commands,
// while block commands are served from a backing device per LUN. What the
// model does is carried out on the bus:
//   update mode          -> no medium (NOT READY, MEDIUM NOT PRESENT)
//   restart, after update -> off the bus, and back once the model is back
//   ExecuteUpdate        -> the model reads the update folder from the backing device
class UsbRecorder {
public:
    UsbRecorder(UsbRecorderOptions options, sim::RecorderConfig config, IClock& clock, sim::EventLog& log);
    ~UsbRecorder();
    UsbRecorder(const UsbRecorder&) = delete;
    UsbRecorder& operator=(const UsbRecorder&) = delete;

    bool Start(std::string* error);
    // Serves the bus on the calling thread until `stop` is requested (the
    // caller then interrupts the blocking read with a signal).
    void Serve(std::stop_token stop);
    // The cable is pulled: off the bus for good, the model stops.
    void Unplug(const std::string& reason);
    void Stop();

private:
    struct Lun {
        char letter = 'E';
        int fd = -1;
        std::unique_ptr<BlockCommands> block;
        std::unique_ptr<SimDeviceHandle> model;
        ScsiOutcome pendingSense;
        bool havePendingSense = false;
        bool reportedNoMedium = false;
    };
    using Result = CommandResult;

    void Follow(std::stop_token stop);
    bool ConnectModel();
    void SetBound(bool bound, const std::string& reason);
    std::vector<sim::EventLog::Field> BusFields(const std::string& state, const std::string& reason, bool ok);

    void HandleCommand(const CommandBlock& block);
    Result Execute(Lun& lun, const CommandBlock& block, const std::vector<uint8_t>& out);
    Result Block(Lun& lun, const CommandBlock& block, const std::vector<uint8_t>& out);
    Result AskModel(Lun& lun, const CommandBlock& block, const std::vector<uint8_t>& out);
    void MountForApply(bool mount);
    void Log(const std::string& event, std::vector<sim::EventLog::Field> fields);

    UsbRecorderOptions m_options;
    sim::RecorderConfig m_config;
    IClock& m_clock;
    sim::EventLog& m_log;
    uint64_t m_startTick = 0;
    sim::VirtualRecorder m_model;
    std::unique_ptr<FunctionFsDevice> m_device;
    std::vector<Lun> m_luns;

    std::mutex m_commandMutex; // held while a command is between its wrapper and its status
    // The command that sent the model off the bus failed: the host fetches
    // its sense data before the device may leave.
    bool m_senseOwed = false;
    std::condition_variable m_senseServed;
    std::mutex m_busMutex;
    bool m_bound = false;
    std::atomic<bool> m_pluggedOut{false};
    std::jthread m_follower;
};

} // namespace kfw::kernellane
