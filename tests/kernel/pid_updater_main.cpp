// kestrel-fwup with the example product-ID package (resources/examples/
// pid-0250) in place of the one the build embeds: the same program a build
// for that package makes, without a second build tree for the kernel lane.
#include "app/RunUpdater.h"
#include "platform/Platform.h"
#include "platform/linux/EmbeddedResources.h"

namespace kfw {
EmbeddedResources MakeLanePidPackage();
}

int main(int argc, char* argv[]) {
    kfw::EmbeddedResources package = kfw::MakeLanePidPackage();
    return RunUpdater(argc, argv, [&](kfw::Platform& platform) { platform.resources = &package; });
}
