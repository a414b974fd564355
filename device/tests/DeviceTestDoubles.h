#pragma once
// Small stand-ins for the ports the device layer uses besides IDeviceIo.

#include "platform/IClock.h"
#include "platform/IFileSystem.h"
#include "platform/INamedMutexFactory.h"
#include "platform/ISystemInfo.h"
#include "platform/IUsbIdentity.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace devicetest {

class VirtualClock : public kfw::IClock {
public:
    uint64_t TickCount() override { return now; }
    void Sleep(uint32_t milliseconds) override {
        sleeps.push_back(milliseconds);
        now += milliseconds;
    }
    uint64_t now = 1000;
    std::vector<uint32_t> sleeps;
};

// Named mutexes owned by handles of this process, or by another process
// until a given tick of the virtual clock.
class MutexTable : public kfw::INamedMutexFactory {
public:
    explicit MutexTable(kfw::IClock& clock) : m_clock(clock) {}

    kfw::NamedMutexResult Create(const std::string& name) override {
        ++creates;
        kfw::NamedMutexResult result;
        auto external = externalUntil.find(name);
        if (m_owned.count(name) != 0 ||
            (external != externalUntil.end() && m_clock.TickCount() < external->second)) {
            result.alreadyExisted = true;
            return result;
        }
        result.handle = std::make_unique<Handle>(*this, name);
        return result;
    }
    bool IsHeldHere(const std::string& name) const { return m_owned.count(name) != 0; }

    std::map<std::string, uint64_t> externalUntil;
    int creates = 0;

private:
    class Handle : public kfw::INamedMutex {
    public:
        Handle(MutexTable& table, std::string name) : m_table(table), m_name(std::move(name)) {
            m_table.m_owned.insert(m_name);
        }
        ~Handle() override { m_table.m_owned.erase(m_name); }

    private:
        MutexTable& m_table;
        std::string m_name;
    };

    kfw::IClock& m_clock;
    std::set<std::string> m_owned;
};

// Drive letters and their types; everything else fails.
class DriveTable : public kfw::IFileSystem {
public:
    void Add(char letter, kfw::DriveType type) {
        mask |= 1u << (letter - 'A');
        types[std::string(1, letter) + ":\\"] = type;
    }
    uint32_t GetLogicalDrives() override { return mask; }
    kfw::DriveType GetDriveType(const std::string& rootPath) override {
        typeQueries.push_back(rootPath);
        auto it = types.find(rootPath);
        return it == types.end() ? kfw::DriveType::NoRootDir : it->second;
    }

    std::string GetTempPath() override { return {}; }
    std::unique_ptr<kfw::IWritableFile> CreateFile(const std::string&) override { return nullptr; }
    std::optional<std::vector<uint8_t>> ReadFile(const std::string&) override { return std::nullopt; }
    bool DeleteFile(const std::string&) override { return false; }
    bool CreateDirectory(const std::string&) override { return false; }
    bool RemoveDirectory(const std::string&) override { return false; }
    std::optional<std::vector<kfw::FindEntry>> FindFiles(const std::string&) override { return std::nullopt; }
    bool FileExists(const std::string&) override { return false; }
    bool GetDiskFreeSpace(const std::string&, uint64_t&) override { return false; }
    bool GetVolumeInformation(const std::string&) override { return false; }
    bool CopyFile(const std::string&, const std::string&, const kfw::CopyProgress&) override { return false; }
    bool FlushVolume(const std::string&) override { return false; }
    uint32_t LastError() override { return 0; }

    uint32_t mask = 0;
    std::map<std::string, kfw::DriveType> types;
    std::vector<std::string> typeQueries;
};

class SystemInfo : public kfw::ISystemInfo {
public:
    kfw::OsVersion GetVersion() override { return version; }
    bool IsMemberOfAdministrators() override {
        ++adminQueries;
        return administrator;
    }
    uint16_t GetSystemDefaultLangId() override { return 0x0409; }
    std::string GetExecutableName() override { return "kestrel-fwup"; }

    kfw::OsVersion version{6, 1};
    bool administrator = true;
    int adminQueries = 0;
};

class UsbTable : public kfw::IUsbIdentity {
public:
    kfw::UsbIds Resolve(const std::string& drive) override {
        resolved.push_back(drive);
        auto it = ids.find(drive);
        return it == ids.end() ? kfw::UsbIds{} : it->second;
    }
    bool Eject(const std::string& drive) override {
        ejected.push_back(drive);
        return ejectAccepted;
    }

    std::map<std::string, kfw::UsbIds> ids;
    bool ejectAccepted = true;
    std::vector<std::string> resolved;
    std::vector<std::string> ejected;
};

} // namespace devicetest
