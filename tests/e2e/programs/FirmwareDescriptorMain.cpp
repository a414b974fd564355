// The updater carrying a customer firmware package of version
// KFW_E2E_FIRMWARE_VERSION for device ID 35 instead of the shipped contents
// package: the descriptor's firmware sections are replaced, its [RESOURCE]
// section is kept, so the extraction still checks the real sizes.
#include "app/RunUpdater.h"
#include "platform/Platform.h"
#include "tests/support/DescriptorOverrideResources.h"

#include <memory>
#include <string>

#ifndef KFW_E2E_FIRMWARE_VERSION
#error "KFW_E2E_FIRMWARE_VERSION names the version the package brings"
#endif

int main(int argc, char* argv[]) {
    std::unique_ptr<DescriptorOverrideResources> resources;
    return RunUpdater(argc, argv, [&](kfw::Platform& platform) {
        resources = std::make_unique<DescriptorOverrideResources>(*platform.resources, [](const std::string& shipped) {
            std::string text = "[FIRMWARE]\r\nDeviceID=35\r\nType=CUSTOMER\r\nTarget=FIRM\r\nTargetModel=\r\n"
                               "Version=" KFW_E2E_FIRMWARE_VERSION "\r\n";
            // Without the shipped [RESOURCE] section the extraction refuses
            // every item, and the run would end before it reached the recorder.
            const size_t section = shipped.find("[RESOURCE]");
            if (section != std::string::npos)
                text += shipped.substr(section);
            return text;
        });
        platform.resources = resources.get();
    });
}
