#include "platform/linux/LinuxLibraryLoader.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <string>

namespace kfw {
namespace {

// The path of the C math library this test binary can load, as a C: path.
std::string MathLibraryDosPath()
{
    void* handle = dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        handle = dlopen("libm.so.6", RTLD_NOW);
    }
    link_map* map = nullptr;
    if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        return {};
    }
    std::string path = map->l_name;
    std::replace(path.begin(), path.end(), '/', '\\');
    return "C:" + path;
}

TEST(LinuxLibraryLoader, LoadsResolvesAndRefuses)
{
    const std::string libm = MathLibraryDosPath();
    ASSERT_FALSE(libm.empty());
    DriveTable drives;
    LinuxLibraryLoader loader(drives);

    std::unique_ptr<ILibrary> library = loader.Load(libm);
    ASSERT_TRUE(library) << libm;
    auto cosine = reinterpret_cast<double (*)(double)>(library->Resolve("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(library->Resolve("KesGlossInit"), nullptr);
    EXPECT_EQ(library->Resolve(nullptr), nullptr);

    EXPECT_FALSE(loader.Load(""));
    EXPECT_FALSE(loader.Load("C:\\nonexistent\\KesGloss.dll"));
    EXPECT_FALSE(loader.Load("Q:\\KesGloss.dll"));
    EXPECT_FALSE(loader.Load("libm.so.6")); // never a search by bare name
}

} // namespace
} // namespace kfw
