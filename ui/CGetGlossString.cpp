#include "ui/CGetGlossString.h"

#include "platform/ILibraryLoader.h"
#include "platform/ISystemInfo.h"

#include <cstring>

namespace {

struct ProgramLanguage {
    const char* code;
    uint16_t langId;
};

// The languages the shipped table carries, in the order they are tried.
const ProgramLanguage kProgramLanguages[] = {
    {"JPN", 0x0411}, {"ENU", 0x0409}, {"DEU", 0x0407}, {"FRA", 0x040C}, {"ITA", 0x0410},
    {"ESP", 0x040A}, {"CHT", 0x0404}, {"CHS", 0x0804}, {"KOR", 0x0412}, {"RUS", 0x0419},
};

constexpr const char* kFallbackLanguage = "ENU";
constexpr uint16_t kPrimaryLanguageMask = 0x03FF;
constexpr uint16_t kPrimaryLanguageChinese = 0x04;

} // namespace

CGetGlossString::CGetGlossString(kfw::ILibraryLoader& loader, kfw::ISystemInfo& systemInfo)
    : m_loader(loader), m_systemInfo(systemInfo) {}

CGetGlossString::~CGetGlossString() { Unload(); }

void CGetGlossString::Unload() {
    if (m_hModule && m_pfnKesGlossExit != nullptr)
        m_pfnKesGlossExit();
    m_hModule.reset();
    m_pfnKesGlossInit = nullptr;
    m_pfnKesGlossExit = nullptr;
    m_pfnKesGetStringA = nullptr;
    m_bReady = false;
}

bool CGetGlossString::Load(const std::string& path) {
    Unload();
    m_hModule = m_loader.Load(path);
    if (!m_hModule)
        return false;
    m_pfnKesGlossInit = reinterpret_cast<KesGlossInitFn>(m_hModule->Resolve("KesGlossInit"));
    m_pfnKesGlossExit = reinterpret_cast<KesGlossExitFn>(m_hModule->Resolve("KesGlossExit"));
    m_pfnKesGetStringA = reinterpret_cast<KesGetStringAFn>(m_hModule->Resolve("KesGetStringA"));
    if (m_pfnKesGlossInit == nullptr || m_pfnKesGlossExit == nullptr || m_pfnKesGetStringA == nullptr)
        return false;

    const std::string language = SelectLanguage(m_systemInfo.GetSystemDefaultLangId());
    // A glossary without tables still answers (with empty texts), so the
    // result tells nothing worth acting on.
    m_pfnKesGlossInit(language.c_str());
    m_bReady = true;
    return true;
}

std::string CGetGlossString::GetString(unsigned int id) {
    if (!m_bReady)
        return {};
    char buffer[kTextBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    m_pfnKesGetStringA(id, buffer, kTextBufferSize);
    // The library terminates what it writes; the last byte guards against
    // one that does not.
    buffer[kTextBufferSize - 1] = '\0';
    return buffer;
}

std::string CGetGlossString::SelectLanguage(uint16_t langId) {
    const uint16_t primary = langId & kPrimaryLanguageMask;
    for (const ProgramLanguage& language : kProgramLanguages) {
        // Chinese variants differ in script, so only an exact match counts;
        // for every other language any region will do.
        const bool matches = primary == kPrimaryLanguageChinese ? language.langId == langId
                                                                : (language.langId & kPrimaryLanguageMask) == primary;
        if (matches)
            return language.code;
    }
    return kFallbackLanguage;
}
