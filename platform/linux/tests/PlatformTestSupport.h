/*
 * Gives the Linux platform tests scratch folders, whole-file text I/O and fake drives. StubBackend
 * stands in for a device backend. It answers from public fields a test sets and logs the queries
 * it receives. BlockDrive and StubDrive wrap either a real BlockDeviceBackend or any given backend
 * into a LinuxDrive with a letter, mount point and type. TestDriveSource hands those drives out
 * under a mutex, so a test can add or remove drives while another thread reads the list.
 */
#pragma once
#include "platform/linux/BlockDeviceBackend.h"
#include "platform/linux/LinuxDrive.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kfw::test {

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X's in place and creates the folder with mode 0700, so the
        // pattern must be a writable array rather than a string literal.
        char pattern[] = "/tmp/kfw-platform-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        // When mkdtemp fails the path is left empty.
        m_path = made != nullptr ? made : "";
    }
    ~TempDir() {
        // Errors while deleting are swallowed so the destructor never throws.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // Copying is deleted so that exactly one object owns, and removes, the folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // Joins a name under the folder, e.g. a folder /tmp/kfw-platform-test-abc123 and "a/b/f" give
    // /tmp/kfw-platform-test-abc123/a/b/f; nested names pass through unchanged.
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void WriteText(const std::string& path, const std::string& text) {
    // The stream is a temporary, so the file is created or truncated, written and closed within
    // this one statement.
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A backend that answers what the test sets and notes what it was asked
// ("scsi", "volume", "usb", "disk", "eject").
class StubBackend : public DriveBackend {
public:
    std::string identity = "stub";
    UsbIds usb;
    std::optional<uint32_t> diskNumber;
    std::function<std::unique_ptr<IDeviceHandle>()> openScsi;
    std::function<std::unique_ptr<IVolumeHandle>()> openVolume;
    bool ejectAccepted = true;
    bool gone = false;
    bool medium = true;
    // Mutable because every query is a const override yet must append to the log. The log records
    // the order of the logged queries; Identity, DeviceGone and MediumPresent are not logged.
    mutable std::vector<std::string> calls;

    std::string Identity() const override { return identity; }
    std::unique_ptr<IDeviceHandle> OpenScsi() const override {
        calls.push_back("scsi");
        // An unset factory makes the open fail with a null handle, as a device that no longer
        // answers would.
        return openScsi ? openScsi() : nullptr;
    }
    std::optional<uint32_t> DiskNumber() const override {
        calls.push_back("disk");
        return diskNumber;
    }
    UsbIds Usb() const override {
        calls.push_back("usb");
        return usb;
    }
    std::unique_ptr<IVolumeHandle> OpenVolume() const override {
        calls.push_back("volume");
        return openVolume ? openVolume() : nullptr;
    }
    bool Eject() const override {
        calls.push_back("eject");
        return ejectAccepted;
    }
    bool DeviceGone() const override { return gone; }
    bool MediumPresent() const override { return medium; }
};

// A drive of a mounted block device MAJ:MIN whose backend looks where
// `environment` says (this machine when null).
inline LinuxDrive BlockDrive(char letter, const std::string& mountPoint, uint32_t major, uint32_t minor,
                             std::shared_ptr<const BlockDeviceEnvironment> environment = nullptr,
                             DriveType type = DriveType::Removable) {
    LinuxDrive drive;
    drive.letter = letter;
    drive.mountPoint = mountPoint;
    drive.type = type;
    // The backend keeps its own copy of the mount point alongside the device numbers.
    drive.backend = std::make_shared<BlockDeviceBackend>(major, minor, mountPoint, std::move(environment));
    return drive;
}

// A drive whose backend is `backend`.
inline LinuxDrive StubDrive(char letter, std::shared_ptr<const DriveBackend> backend,
                            DriveType type = DriveType::Removable, const std::string& mountPoint = "/nonexistent") {
    LinuxDrive drive;
    drive.letter = letter;
    drive.mountPoint = mountPoint;
    drive.type = type;
    drive.backend = std::move(backend);
    return drive;
}

// Drives a test hands out, changeable while in use.
class TestDriveSource : public IDriveSource {
public:
    std::vector<LinuxDrive> Drives() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy taken under the lock, so callers can iterate it while the test changes
        // the list.
        return m_drives;
    }
    // Builds a drive with no backend, such as a volume with no device behind it.
    void Add(char letter, const std::string& mountPoint, DriveType type = DriveType::Removable) {
        LinuxDrive drive;
        drive.letter = letter;
        drive.mountPoint = mountPoint;
        drive.type = type;
        Add(drive);
    }
    void Add(const LinuxDrive& drive) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // No check for an existing letter: duplicates are kept, and Remove drops every drive with
        // that letter.
        m_drives.push_back(drive);
    }
    void Remove(char letter) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::erase_if(m_drives, [letter](const LinuxDrive& drive) { return drive.letter == letter; });
    }

private:
    std::mutex m_mutex;
    std::vector<LinuxDrive> m_drives;
};

} // namespace kfw::test
