#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace kfw {
class ILibrary;
class ILibraryLoader;
class ISystemInfo;
} // namespace kfw

// Reads the user's texts from the glossary library for one short session:
// construct, Load, any number of GetString, destroy (which closes the
// glossary and unloads the library).
class CGetGlossString {
public:
    // Both ports must outlive the accessor.
    CGetGlossString(kfw::ILibraryLoader& loader, kfw::ISystemInfo& systemInfo);
    virtual ~CGetGlossString();
    CGetGlossString(const CGetGlossString&) = delete;
    CGetGlossString& operator=(const CGetGlossString&) = delete;

    // Loads the library at a DOS path and opens the glossary in the system's
    // language. False when the library cannot be loaded or lacks one of the
    // entry points; a library that loaded stays loaded until destruction.
    bool Load(const std::string& path);

    // The text in the chosen language; empty when the ID has none, the text
    // does not fit 511 bytes, or no glossary is open.
    std::string GetString(unsigned int id);

    // The glossary's language code for a Windows language identifier.
    static std::string SelectLanguage(uint16_t langId);

    static constexpr int kTextBufferSize = 512;

private:
    using KesGlossInitFn = int (*)(const char*);
    using KesGlossExitFn = void (*)();
    using KesGetStringAFn = int (*)(unsigned int, char*, int);

    void Unload();

    kfw::ILibraryLoader& m_loader;
    kfw::ISystemInfo& m_systemInfo;
    std::unique_ptr<kfw::ILibrary> m_hModule;
    KesGlossInitFn m_pfnKesGlossInit = nullptr;
    KesGlossExitFn m_pfnKesGlossExit = nullptr;
    KesGetStringAFn m_pfnKesGetStringA = nullptr;
    bool m_bReady = false;
};
