#include "platform/linux/LinuxFileSystem.h"

#include "PlatformTestSupport.h"
#include "platform/fake/tests/FileSystemContract.h"
#include "platform/linux/DriveTable.h"

#include <filesystem>

namespace kfw::file_system_contract {
namespace {

// A folder of /tmp as the removable drive T:, with no backend, so the drive
// is no device whose disappearance could be noticed.
class LinuxRig : public FileSystemRig {
public:
    LinuxRig() {
        std::filesystem::create_directories(m_temp / "t");
        m_source.Add('T', m_temp / "t");
        LinuxFileSystemOptions options;
        options.tempBase = m_temp.Path();
        // Small chunks, so that a copy reports progress more than once.
        options.copyChunkSize = 4096;
        m_files = std::make_unique<LinuxFileSystem>(m_table, options);
    }
    IFileSystem& Files() override { return *m_files; }

private:
    test::TempDir m_temp;
    test::TestDriveSource m_source;
    DriveTable m_table{{&m_source}};
    std::unique_ptr<LinuxFileSystem> m_files;
};

struct LinuxMaker {
    static std::unique_ptr<FileSystemRig> Make() { return std::make_unique<LinuxRig>(); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Linux, FileSystemContract, LinuxMaker);

} // namespace
} // namespace kfw::file_system_contract
