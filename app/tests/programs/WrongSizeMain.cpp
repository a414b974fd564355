// The updater with a package whose descriptor announces IdBinWizard2Jpeg one
// byte short: a build that must refuse to start with the extraction error.
#include "app/RunUpdater.h"
#include "platform/Platform.h"
#include "tests/support/DescriptorOverrideResources.h"

#include <memory>
#include <regex>
#include <string>

int main(int argc, char* argv[]) {
    std::unique_ptr<DescriptorOverrideResources> resources;
    return RunUpdater(argc, argv, [&](kfw::Platform& platform) {
        resources = std::make_unique<DescriptorOverrideResources>(*platform.resources, [](std::string text) {
            std::smatch match;
            if (std::regex_search(text, match, std::regex("IdBinWizard2Jpeg=([0-9]+)"))) {
                const long announced = std::stol(match[1].str()) - 1;
                text.replace(static_cast<size_t>(match.position(1)), static_cast<size_t>(match.length(1)),
                             std::to_string(announced));
            }
            return text;
        });
        platform.resources = resources.get();
    });
}
