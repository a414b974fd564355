/*
 * Gives each test its own copy of the built glossary library in a new temporary folder, loads that
 * copy with dlopen and fills the public function pointers by symbol name. The constructor makes
 * the folder and copies the library, AddFile writes tables beside it, and Load must run before any
 * pointer is called. The destructor calls Exit when a copy was loaded, unloads it and deletes the
 * folder. Text and WideText wrap the two buffer lookups and turn a result that disagrees with the
 * terminator into a marker string that a failing comparison shows.
 */
#include "GlossLibrary.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace glosstest {

// Each UTF-16 code unit is written low byte first, so u'A' (0x0041) becomes 0x41 0x00, and with
// the mark the block starts 0xFF 0xFE.
std::string TableBytes(std::u16string_view text, bool withBom) {
    std::string bytes;
    if (withBom)
        bytes += "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// Any existing file is truncated, and the stream state is checked once after the write, so a
// failed open or write both surface as the exception.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

GlossLibrary::GlossLibrary() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kesgloss-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    // The trailing slash lets callers append file names by plain concatenation.
    m_folder = pattern + "/";
    std::filesystem::copy_file(KESGLOSS_LIBRARY, m_folder + "KesGloss.dll");
}

GlossLibrary::~GlossLibrary() {
    if (m_handle != nullptr) {
        if (Exit != nullptr)
            Exit();
        dlclose(m_handle);
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

void GlossLibrary::AddFile(const std::string& name, const std::string& bytes) const {
    WriteFile(m_folder + name, bytes);
}

template <typename T>
bool GlossLibrary::Resolve(T& function, const char* name) {
    function = reinterpret_cast<T>(dlsym(m_handle, name));
    // Every failure adds its own line to m_error, so Load can report all missing exports at once.
    if (function == nullptr)
        m_error += std::string("missing export ") + name + "\n";
    return function != nullptr;
}

bool GlossLibrary::Load() {
    // A private copy in a folder of its own is a fresh library with its own
    // glossary, whatever earlier tests left behind in theirs.
    m_handle = dlopen((m_folder + "KesGloss.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        m_error = dlerror();
        return false;
    }
    // Uses &= rather than && so every symbol is still resolved after one fails, and the error
    // lists them all.
    bool ok = true;
    ok &= Resolve(Init, "KesGlossInit");
    ok &= Resolve(Exit, "KesGlossExit");
    ok &= Resolve(GetStringA, "KesGetStringA");
    ok &= Resolve(GetStringW, "KesGetStringW");
    ok &= Resolve(SetLangName, "KesSetStringLangName");
    ok &= Resolve(GetLangName, "KesGetStringLangName");
    ok &= Resolve(SetLangId, "KesSetStringLangID");
    ok &= Resolve(GetLangId, "KesGetStringLangID");
    // These are the mangled C++ symbols of the KesGetString and KesInsertStringTable overloads;
    // each pointer's type must match the encoded signature, e.g. j, Pc, i for unsigned int, char*,
    // int.
    ok &= Resolve(GetStringNarrow, "_Z12KesGetStringjPci");
    ok &= Resolve(GetStringWide, "_Z12KesGetStringjPti");
    ok &= Resolve(GetStringObject, "_Z12KesGetStringjRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
    ok &= Resolve(InsertFile, "_Z20KesInsertStringTablePKc");
    ok &= Resolve(InsertMemory, "_Z20KesInsertStringTablePvy");
    ok &= Resolve(InsertResource, "_Z20KesInsertStringTableP9KesModulePKcS2_");
    return ok;
}

std::string GlossLibrary::Text(unsigned int id) const {
    // Texts longer than 4095 bytes cannot come back through this helper; a length that does not
    // match strlen is returned as a descriptive string instead of the text.
    char buffer[4096];
    const int length = GetStringA(id, buffer, sizeof buffer);
    // The result must be the length of what was written.
    if (length < 0 || static_cast<size_t>(length) != std::strlen(buffer))
        return "<result " + std::to_string(length) + " for \"" + buffer + "\">";
    return buffer;
}

std::u16string GlossLibrary::WideText(unsigned int id) const {
    unsigned short buffer[4096];
    const int length = GetStringW(id, buffer, 4096);
    // Counts code units up to the first zero so the returned length can be compared with what was
    // actually written.
    size_t terminator = 0;
    while (buffer[terminator] != 0) ++terminator;
    if (length < 0 || static_cast<size_t>(length) != terminator)
        return u"<bad result>";
    // The library writes unsigned short units; they are reinterpreted as char16_t to build the
    // UTF-16 result.
    return std::u16string(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(length));
}

} // namespace glosstest
