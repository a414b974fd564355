// The library's exported operations over the one process-wide glossary.

#include "KesGloss.h"

#include "CGlossManager.h"
#include "CGlossSource.h"
#include "GlossLanguages.h"
#include "GlossLibraryFile.h"
#include "GlossResources.h"
#include "GlossResult.h"
#include "GlossText.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// The glossary lives from the first KesGlossInit to KesGlossExit. Each
// operation holds a reference of its own, so an exit on another thread frees
// it only after the last operation returns.
std::mutex g_glossaryLock;
// Set and cleared only under g_glossaryLock; the pointer holds the glossary's creation reference.
CGlossManager* g_pGlossary = nullptr;
// The current language identifier; 0 means none was set, and CurrentLanguageCode maps it to NEU.
std::atomic<uint16_t> g_langId{0};

class GlossaryRef {
public:
    GlossaryRef() {
        // The pointer is copied and a reference added under the same lock as KesGlossExit's swap,
        // so the glossary cannot be freed between the two steps.
        std::lock_guard guard(g_glossaryLock);
        m_pGlossary = g_pGlossary;
        if (m_pGlossary != nullptr)
            m_pGlossary->AddRef();
    }
    ~GlossaryRef() {
        if (m_pGlossary != nullptr)
            m_pGlossary->Release();
    }
    GlossaryRef(const GlossaryRef&) = delete;
    GlossaryRef& operator=(const GlossaryRef&) = delete;

    CGlossManager* operator->() const { return m_pGlossary; }
    explicit operator bool() const { return m_pGlossary != nullptr; }

private:
    CGlossManager* m_pGlossary = nullptr;
};

const char* CurrentLanguageCode() {
    const char* code = gloss::LanguageCodeOf(g_langId.load());
    // An identifier missing from the language table indexes for NEU, so each table falls back to
    // its ENU column or column 1 unless its header has NEU.
    return code != nullptr ? code : "NEU";
}

void RebuildIndexes() {
    GlossaryRef glossary;
    if (glossary)
        glossary->RebuildIndexes(CurrentLanguageCode());
}

void AddSource(CGlossManager& glossary, uint32_t openResult, CGlossSource* source) {
    if (openResult != gloss::kResultOk || source == nullptr)
        return;
    glossary.InsertTable(source);
    // The table takes its own reference when it keeps the source, so the creator's reference is
    // dropped here in either case.
    source->Release();
}

// The compiled-in table first, then the table file beside the library, so
// that the file is consulted first.
void AddDefaultTables(CGlossManager& glossary) {
    CGlossSource* source = nullptr;
    uint32_t result = CGlossSource::FromResource("IDR_GLOSSARIES", "TEXT", &source);
    AddSource(glossary, result, source);

    // The file name comes from string resource kTableFileNameString and is matched without regard
    // to case in the library's folder.
    const std::string path =
        gloss::FindFileIgnoringCase(gloss::LibraryFolder(), gloss::FindLibraryString(gloss::kTableFileNameString));
    if (!path.empty()) {
        // If the file fails to open, the compiled-in table stays the only one.
        result = CGlossSource::FromFile(path.c_str(), &source);
        AddSource(glossary, result, source);
    }
}

long InsertSource(uint32_t openResult, CGlossSource* source) {
    if (openResult != gloss::kResultOk || source == nullptr)
        return gloss::ToExportResult(openResult != gloss::kResultOk ? openResult : gloss::kResultFail);
    GlossaryRef glossary;
    if (!glossary) {
        // With no glossary the new source is released at once, which frees it because nothing else
        // references it.
        source->Release();
        return gloss::ToExportResult(gloss::kResultFail);
    }
    glossary->InsertTable(source);
    source->Release();
    return gloss::ToExportResult(gloss::kResultOk);
}

// The library's own string resource: the last resort of every lookup.
template <typename Char>
int LoadLibraryString(unsigned int id, Char* buffer, int bufferSize) {
    const char* text = gloss::FindLibraryString(id);
    int length = 0;
    if (text != nullptr) {
        // Copies at most bufferSize - 1 characters, widening each byte unchanged, and always
        // writes a terminator; a missing string gives length 0.
        while (text[length] != '\0' && length < bufferSize - 1) {
            buffer[length] = static_cast<Char>(static_cast<unsigned char>(text[length]));
            ++length;
        }
    }
    buffer[length] = 0;
    return length;
}

int GetStringNarrow(unsigned int id, char* buffer, int bufferSize) {
    if (buffer == nullptr || bufferSize < 1)
        return 0;
    buffer[0] = '\0';
    int length = 0;
    {
        GlossaryRef glossary;
        gloss::GlossCell cell;
        if (glossary && glossary->FindCell(static_cast<uint16_t>(id), cell)) {
            // One byte is kept for the terminator: bufferSize 5 allows 4 bytes, so a cell "café",
            // which needs 5 bytes, does not fit.
            const size_t written = gloss::ConvertToUtf8Bounded(cell, buffer, static_cast<size_t>(bufferSize - 1));
            if (written != SIZE_MAX) {
                buffer[written] = '\0';
                // Escapes are resolved only after conversion, so a text that would fit once
                // shortened still counts as too long.
                length = static_cast<int>(gloss::ResolveEscapes(buffer));
            } else {
                // A text that does not fit is no text.
                buffer[0] = '\0';
            }
        }
    }
    // A missing ID, an empty cell, or a cell emptied by a leading backslash-zero escape all fall
    // back to the library string.
    if (length == 0)
        length = LoadLibraryString(id, buffer, bufferSize);
    return length;
}

int GetStringWide(unsigned int id, unsigned short* buffer, int bufferSize) {
    if (buffer == nullptr || bufferSize < 1)
        return 0;
    buffer[0] = 0;
    int length = 0;
    {
        GlossaryRef glossary;
        gloss::GlossCell cell;
        if (glossary && glossary->FindCell(static_cast<uint16_t>(id), cell)) {
            // Unlike the narrow form, a wide text longer than the buffer is cut to bufferSize - 1
            // units rather than dropped.
            const size_t count = std::min(cell.length, static_cast<size_t>(bufferSize - 1));
            for (size_t i = 0; i < count; ++i) buffer[i] = cell.At(i);
            buffer[count] = 0;
            length = static_cast<int>(gloss::ResolveEscapes(buffer));
        }
    }
    if (length == 0)
        length = LoadLibraryString(id, buffer, bufferSize);
    return length;
}

} // namespace

extern "C" {

KESGLOSS_API int KesGlossInit(const char* languageCode) {
    {
        std::lock_guard guard(g_glossaryLock);
        // Only the first init creates the glossary; a later call keeps the existing tables and
        // only sets the language.
        if (g_pGlossary == nullptr) {
            auto* glossary = new (std::nothrow) CGlossManager();
            // If allocation fails, g_pGlossary stays null and the call returns 0.
            if (glossary != nullptr)
                AddDefaultTables(*glossary);
            g_pGlossary = glossary;
        }
    }
    // Called after the lock is released, because the rebuild takes g_glossaryLock again through
    // GlossaryRef and the mutex is not recursive; until this call the new tables have no index.
    KesSetStringLangName(languageCode);
    std::lock_guard guard(g_glossaryLock);
    return g_pGlossary != nullptr ? 1 : 0;
}

KESGLOSS_API void KesGlossExit() {
    CGlossManager* glossary = nullptr;
    {
        std::lock_guard guard(g_glossaryLock);
        glossary = g_pGlossary;
        g_pGlossary = nullptr;
    }
    if (glossary != nullptr)
        glossary->Release();
}

KESGLOSS_API int KesGetStringA(unsigned int id, char* buffer, int bufferSize) {
    return GetStringNarrow(id, buffer, bufferSize);
}

KESGLOSS_API int KesGetStringW(unsigned int id, unsigned short* buffer, int bufferSize) {
    return GetStringWide(id, buffer, bufferSize);
}

KESGLOSS_API int KesSetStringLangName(const char* languageCode) {
    uint16_t langId = 0;
    // A null or unknown code sets identifier 0 and still reports success.
    if (languageCode == nullptr || !gloss::LanguageIdOf(languageCode, langId))
        langId = 0;
    g_langId.store(langId);
    RebuildIndexes();
    return 1;
}

KESGLOSS_API int KesGetStringLangName(std::string& languageCode) {
    const char* code = gloss::LanguageCodeOf(g_langId.load());
    languageCode = code != nullptr ? code : "";
    return 1;
}

KESGLOSS_API int KesSetStringLangID(uint16_t langId) {
    // Unlike the name form, an unknown identifier is refused and the language stays unchanged.
    if (gloss::LanguageCodeOf(langId) == nullptr)
        return 0;
    g_langId.store(langId);
    RebuildIndexes();
    return 1;
}

KESGLOSS_API uint16_t KesGetStringLangID() { return g_langId.load(); }

} // extern "C"

KESGLOSS_API int KesGetString(unsigned int id, char* buffer, int bufferSize) {
    return GetStringNarrow(id, buffer, bufferSize);
}

KESGLOSS_API int KesGetString(unsigned int id, unsigned short* buffer, int bufferSize) {
    return GetStringWide(id, buffer, bufferSize);
}

KESGLOSS_API std::string KesGetString(unsigned int id, std::string& text) {
    text.clear();
    {
        GlossaryRef glossary;
        gloss::GlossCell cell;
        if (glossary && glossary->FindCell(static_cast<uint16_t>(id), cell)) {
            // Measured first, so a text of any length fits.
            text.resize(gloss::Utf8Length(cell));
            gloss::ConvertToUtf8(cell, text.data());
            // ResolveEscapes needs a terminator, which std::string keeps after its size, and
            // resizing to the result drops the removed tail.
            text.resize(gloss::ResolveEscapes(text.data()));
        }
    }
    if (text.empty()) {
        if (const char* resource = gloss::FindLibraryString(id))
            text = resource;
    }
    return text;
}

KESGLOSS_API long KesInsertStringTable(const char* path) {
    CGlossSource* source = nullptr;
    const uint32_t result = CGlossSource::FromFile(path, &source);
    return InsertSource(result, source);
}

KESGLOSS_API long KesInsertStringTable(void* data, unsigned long long size) {
    CGlossSource* source = nullptr;
    const uint32_t result = CGlossSource::FromMemory(data, size, &source);
    return InsertSource(result, source);
}

KESGLOSS_API long KesInsertStringTable(KesModule* module, const char* name, const char* type) {
    // Only the library's own resources can be named; other modules carry none.
    if (module != nullptr && !gloss::IsLibraryHandle(module))
        return gloss::ToExportResult(gloss::ResultFromWin32(gloss::Win32Error::ResourceTypeNotFound));
    CGlossSource* source = nullptr;
    const uint32_t result = CGlossSource::FromResource(name, type, &source);
    return InsertSource(result, source);
}
