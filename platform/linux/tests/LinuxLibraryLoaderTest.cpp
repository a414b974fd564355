/*
 * Checks that the Linux library loader loads a shared object only through a drive-letter path that
 * leads to a real file, and resolves that object's symbols. It refuses empty, missing,
 * unknown-drive and bare-name requests. A helper turns the math library's real location into a C:
 * path with backslashes, and the tests expect drive C: to map onto the root. The second test
 * copies the library into a temporary folder. It then checks that a link in the file's place, a
 * link along the path, and a file others can write are all refused.
 */
#include "platform/linux/LinuxLibraryLoader.h"

#include "platform/linux/LinuxFileSystem.h"
#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

namespace kfw {
namespace {

// The path of the C math library this test binary can load, as a C: path.
std::string MathLibraryDosPath() {
    // With RTLD_NOLOAD, the handle is returned only when libm is already mapped into the process;
    // otherwise the second call loads it.
    void* handle = dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        handle = dlopen("libm.so.6", RTLD_NOW);
    }
    link_map* map = nullptr;
    // The link_map's l_name is the path the dynamic loader used. An empty result is the failure
    // signal that both tests assert against.
    if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        return {};
    }
    // Its real place: nothing is loaded through a link.
    char* real = realpath(map->l_name, nullptr);
    if (real == nullptr) {
        return {};
    }
    std::string path = real;
    free(real);
    std::replace(path.begin(), path.end(), '/', '\\');
    return "C:" + path;
}

TEST(LinuxLibraryLoader, LoadsResolvesAndRefuses) {
    const std::string libm = MathLibraryDosPath();
    ASSERT_FALSE(libm.empty());
    DriveTable drives;
    LinuxFileSystem files(drives);
    LinuxLibraryLoader loader(files);

    std::unique_ptr<ILibrary> library = loader.Load(libm);
    ASSERT_TRUE(library) << libm;
    auto cosine = reinterpret_cast<double (*)(double)>(library->Resolve("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    // A name the library does not export must give null rather than fail.
    EXPECT_EQ(library->Resolve("KesGlossInit"), nullptr);
    EXPECT_EQ(library->Resolve(nullptr), nullptr);

    EXPECT_FALSE(loader.Load(""));
    EXPECT_FALSE(loader.Load("C:\\nonexistent\\KesGloss.dll"));
    EXPECT_FALSE(loader.Load("Q:\\KesGloss.dll"));
    EXPECT_FALSE(loader.Load("libm.so.6")); // never a search by bare name
}

TEST(LinuxLibraryLoader, LoadsOnlyTheFileItChecked) {
    const std::string libm = MathLibraryDosPath();
    ASSERT_FALSE(libm.empty());
    test::TempDir temp;
    // Dropping the leading "C:" and restoring slashes gives back the native path the helper
    // started from.
    std::string realLibm = libm.substr(2);
    std::replace(realLibm.begin(), realLibm.end(), '\\', '/');
    auto dos = [&](const std::string& name) {
        std::string path = "C:" + (temp / name);
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    };
    const std::string copy = temp / "copy.so";
    std::filesystem::copy_file(realLibm, copy);
    // The mode is set explicitly so the copy starts writable by its owner alone, which the loader
    // accepts.
    chmod(copy.c_str(), 0644);
    ASSERT_EQ(symlink(realLibm.c_str(), (temp / "link.so").c_str()), 0);
    ASSERT_EQ(mkdir((temp / "dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink(temp.Path().c_str(), (temp / "dir/up").c_str()), 0);

    DriveTable drives;
    LinuxFileSystem files(drives);
    LinuxLibraryLoader loader(files);
    EXPECT_TRUE(loader.Load(dos("copy.so")));
    EXPECT_FALSE(loader.Load(dos("link.so")));          // a link in the file's place
    EXPECT_FALSE(loader.Load(dos("dir\\up\\copy.so"))); // a link on the way
    chmod(copy.c_str(), 0666);
    EXPECT_FALSE(loader.Load(dos("copy.so"))); // others could have changed it
    chmod(copy.c_str(), 0644);
    EXPECT_TRUE(loader.Load(dos("copy.so")));
}

} // namespace
} // namespace kfw
