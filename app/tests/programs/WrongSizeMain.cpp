// The updater with a package whose descriptor announces IdBinWizard2Jpeg one
// byte short: a build that must refuse to start with the extraction error.
#include "app/CFwUpBaseApp.h"
#include "app/CControllerFactory.h"
#include "platform/console/ConsoleProgressViews.h"
#include "app/LinuxPlatform.h"
#include "platform/IResources.h"

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace {

class ShortDescriptorResources : public kfw::IResources {
public:
    explicit ShortDescriptorResources(kfw::IResources& inner) : m_inner(inner)
    {
        const uint8_t* bytes = inner.Load("BIN", 204);
        std::string text(reinterpret_cast<const char*>(bytes), bytes ? inner.Size("BIN", 204) : 0);
        std::smatch match;
        if (std::regex_search(text, match, std::regex("IdBinWizard2Jpeg=([0-9]+)"))) {
            long announced = std::stol(match[1].str()) - 1;
            text.replace(static_cast<size_t>(match.position(1)), static_cast<size_t>(match.length(1)),
                         std::to_string(announced));
        }
        m_descriptor.assign(text.begin(), text.end());
    }

    uint32_t Size(std::string_view type, uint16_t id) override
    {
        return IsDescriptor(type, id) ? static_cast<uint32_t>(m_descriptor.size()) : m_inner.Size(type, id);
    }
    const uint8_t* Load(std::string_view type, uint16_t id) override
    {
        return IsDescriptor(type, id) ? m_descriptor.data() : m_inner.Load(type, id);
    }
    std::string LoadString(uint16_t id) override { return m_inner.LoadString(id); }

private:
    static bool IsDescriptor(std::string_view type, uint16_t id) { return type == "BIN" && id == 204; }

    kfw::IResources& m_inner;
    std::vector<uint8_t> m_descriptor;
};

} // namespace

int main(int argc, char* argv[])
{
    std::unique_ptr<kfw::LinuxPlatform> machine = kfw::MakeLinuxPlatform(argc > 0 && argv[0] ? argv[0] : "");
    kfw::Platform platform = machine->Get();
    ShortDescriptorResources resources(*platform.resources);
    platform.resources = &resources;
    kfw::ConsoleProgressViews views(*platform.messages);
    CControllerFactory controllers(views);
    CFwUpBaseApp app(platform, controllers);
    return app.Run(argc, argv);
}
