/*
 * Runs the shared file-system contract against FakeFileSystem; each rig adds just a removable
 * drive T: with 1 << 20 as its space, which is what the contract's maker must provide.
 */
#include "platform/fake/FakeFileSystem.h"
#include "platform/fake/tests/FileSystemContract.h"

namespace kfw::file_system_contract {
namespace {

class FakeRig : public FileSystemRig {
public:
    FakeRig() { m_files.AddDrive('T', DriveType::Removable, 1 << 20); }
    IFileSystem& Files() override { return m_files; }

private:
    FakeFileSystem m_files;
};

struct FakeMaker {
    static std::unique_ptr<FileSystemRig> Make() { return std::make_unique<FakeRig>(); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Fake, FileSystemContract, FakeMaker);

} // namespace
} // namespace kfw::file_system_contract
