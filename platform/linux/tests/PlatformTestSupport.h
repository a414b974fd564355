#pragma once
#include "platform/linux/LinuxDrive.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace kfw::test {

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/kfw-platform-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_path = made != nullptr ? made : "";
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Drives a test hands out, changeable while in use.
class TestDriveSource : public IDriveSource {
public:
    std::vector<LinuxDrive> Drives() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_drives;
    }
    void Add(char letter, const std::string& mountPoint, DriveType type = DriveType::Removable)
    {
        LinuxDrive drive;
        drive.letter = letter;
        drive.mountPoint = mountPoint;
        drive.type = type;
        Add(drive);
    }
    void Add(const LinuxDrive& drive)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_drives.push_back(drive);
    }
    void Remove(char letter)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::erase_if(m_drives, [letter](const LinuxDrive& drive) { return drive.letter == letter; });
    }

private:
    std::mutex m_mutex;
    std::vector<LinuxDrive> m_drives;
};

} // namespace kfw::test
