#pragma once
// Exports of the glossary library KesGloss.dll. Callers normally resolve them
// by name after loading the library; the declarations give the exact types.

#include <cstdint>
#include <string>

#if defined(KESGLOSS_BUILDING)
#define KESGLOSS_API __attribute__((visibility("default")))
#else
#define KESGLOSS_API
#endif

// A module that carries resources; null (or the handle the loader returned
// for this library) names the glossary library itself.
struct KesModule;

extern "C" {
KESGLOSS_API int KesGlossInit(const char* languageCode);
KESGLOSS_API void KesGlossExit();
KESGLOSS_API int KesGetStringA(unsigned int id, char* buffer, int bufferSize);
KESGLOSS_API int KesGetStringW(unsigned int id, unsigned short* buffer, int bufferSize);
KESGLOSS_API int KesSetStringLangName(const char* languageCode);
KESGLOSS_API int KesGetStringLangName(std::string& languageCode);
KESGLOSS_API int KesSetStringLangID(uint16_t langId);
KESGLOSS_API uint16_t KesGetStringLangID();
}

KESGLOSS_API int KesGetString(unsigned int id, char* buffer, int bufferSize);
KESGLOSS_API int KesGetString(unsigned int id, unsigned short* buffer, int bufferSize);
KESGLOSS_API std::string KesGetString(unsigned int id, std::string& text);

// Results: 0 on success; 0x80070000 | Win32 error when the file, its mapping
// or the resource cannot be opened (0x8007000E: out of memory); 0x80004005
// when there is no glossary or the block is 4 GiB or larger. The value is the
// 32-bit code sign-extended, so failures are negative.
KESGLOSS_API long KesInsertStringTable(const char* path);
KESGLOSS_API long KesInsertStringTable(void* data, unsigned long long size);
KESGLOSS_API long KesInsertStringTable(KesModule* module, const char* name, const char* type);
