#pragma once
#include "platform/IFileSystem.h"
#include "platform/linux/DriveBackend.h"

#include <memory>
#include <string>
#include <vector>

namespace kfw {

// One drive letter as the Linux adapters see it. The file adapter uses the
// mount point; the device, USB and volume adapters ask the backend.
struct LinuxDrive {
    char letter = 0;        // 'C'..'Z'
    std::string mountPoint; // Unix path of the drive's root directory
    DriveType type = DriveType::Fixed;
    // Null for the system's root: nothing to pass commands to, never released.
    std::shared_ptr<const DriveBackend> backend;
};

// Something that knows drives: the mount table, a recorder's own folder. A
// source reports letters it wants; the table settles conflicts.
class IDriveSource {
public:
    IDriveSource() = default;
    // A moved source keeps its count; the mutex is its own.
    IDriveSource(IDriveSource&& other) noexcept : m_changes(other.m_changes) {}
    IDriveSource& operator=(IDriveSource&& other) noexcept {
        m_changes = other.m_changes;
        return *this;
    }
    virtual ~IDriveSource() = default;
    virtual std::vector<LinuxDrive> Drives() = 0;
    // Whether Drives() may answer differently than at its last call; asking
    // resets the notice. A source that cannot tell says yes, and the table
    // asks it again every time.
    virtual bool MayHaveChanged() { return true; }

    // How many changes the source has noticed so far. Several tables may
    // read one source (the program's and the device notices'): each compares
    // this count with the one it built from, so one table taking the notice
    // does not hide the change from the others.
    uint64_t ChangeCount() {
        std::lock_guard<std::mutex> lock(m_changeMutex);
        if (MayHaveChanged()) {
            ++m_changes;
        }
        return m_changes;
    }

private:
    std::mutex m_changeMutex;
    uint64_t m_changes = 0;
};

} // namespace kfw
