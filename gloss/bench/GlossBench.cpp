// Lookup cost of the glossary library against gettext for the same English
// texts, and the cost of loading the library and indexing the shipped table.
//
// gettext setup: a .po of "T<id>" -> English text is written from the
// shipped table and compiled with msgfmt into a temporary folder; the locale
// is C.UTF-8 (the one every system has) with LANGUAGE=en, which gettext
// honours for any locale other than plain "C". Setup checks that both sides
// answer every text identically before anything is timed.

#include "KesGloss.h"

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <libintl.h>
#include <string>
#include <vector>

namespace {

constexpr const char* kDomain = "kfwgloss";

struct TableText {
    unsigned int id;
    std::string key;     // gettext msgid
    std::string escaped; // the cell as stored (UTF-8)
};

std::string ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The non-empty English cells of the shipped table.
std::vector<TableText> ReadEnglishTexts() {
    std::ifstream in(KFW_GLOSSARY_TABLE, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    std::vector<TableText> texts;
    size_t start = text.find(u"\r\n") + 2; // past the header
    while (start < text.size()) {
        const size_t end = text.find(u"\r\n", start);
        const std::string line = ToUtf8(text.substr(start, end - start));
        start = end + 2;
        std::vector<std::string> cells;
        for (size_t from = 0;;) {
            const size_t tab = line.find('\t', from);
            cells.push_back(line.substr(from, tab - from));
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        if (cells.size() > 2 && !cells[2].empty())
            texts.push_back({static_cast<unsigned int>(std::stoul(cells[0])), "T" + cells[0], cells[2]});
    }
    return texts;
}

// The table's escapes are C escapes, as a .po wants them; only the bare
// double quotes of quoted cells need one.
std::string PoString(const std::string& cell) {
    std::string out;
    for (size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] == '\\' && i + 1 < cell.size()) {
            out += cell[i];
            out += cell[++i];
        } else if (cell[i] == '"') {
            out += "\\\"";
        } else {
            out += cell[i];
        }
    }
    return out;
}

struct Fixture {
    std::filesystem::path folder;
    std::string libraryPath;
    void* library = nullptr;
    decltype(&KesGlossInit) init = nullptr;
    decltype(&KesGlossExit) exit = nullptr;
    decltype(&KesGetStringA) getStringA = nullptr;
    decltype(&KesSetStringLangID) setLangId = nullptr;
    std::vector<TableText> texts;
    std::string error;

    Fixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kfw-gloss-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            error = "mkdtemp failed";
            return;
        }
        folder = pattern;
        libraryPath = (folder / "KesGloss.dll").string();
        std::filesystem::copy_file(KESGLOSS_LIBRARY, libraryPath);
        std::filesystem::copy_file(KFW_GLOSSARY_TABLE, folder / "Glossaries.txt");
        texts = ReadEnglishTexts();

        library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            error = dlerror();
            return;
        }
        init = reinterpret_cast<decltype(init)>(dlsym(library, "KesGlossInit"));
        exit = reinterpret_cast<decltype(exit)>(dlsym(library, "KesGlossExit"));
        getStringA = reinterpret_cast<decltype(getStringA)>(dlsym(library, "KesGetStringA"));
        setLangId = reinterpret_cast<decltype(setLangId)>(dlsym(library, "KesSetStringLangID"));
        init("ENU");

        const std::filesystem::path messages = folder / "locale" / "en" / "LC_MESSAGES";
        std::filesystem::create_directories(messages);
        {
            std::ofstream po(folder / "texts.po");
            po << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
            for (const TableText& text : texts)
                po << "msgid \"" << text.key << "\"\nmsgstr \"" << PoString(text.escaped) << "\"\n\n";
        }
        const std::string command = "msgfmt -o '" + (messages / (std::string(kDomain) + ".mo")).string() + "' '" +
                                    (folder / "texts.po").string() + "'";
        if (std::system(command.c_str()) != 0) {
            error = "msgfmt failed";
            return;
        }
        setenv("LANGUAGE", "en", 1);
        if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
            error = "no C.UTF-8 locale";
            return;
        }
        bindtextdomain(kDomain, (folder / "locale").c_str());
        bind_textdomain_codeset(kDomain, "UTF-8");

        // Both sides must give the same text for every ID, or the race is void.
        char buffer[512];
        for (const TableText& text : texts) {
            getStringA(text.id, buffer, sizeof buffer);
            const char* translated = dgettext(kDomain, text.key.c_str());
            if (translated == text.key || std::strcmp(translated, buffer) != 0) {
                error =
                    "texts differ for " + text.key + ": gettext \"" + translated + "\", glossary \"" + buffer + "\"";
                return;
            }
        }
    }

    ~Fixture() {
        if (library != nullptr) {
            exit();
            dlclose(library);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

bool Ready(benchmark::State& state) {
    if (!Shared().error.empty()) {
        state.SkipWithError(Shared().error.c_str());
        return false;
    }
    return true;
}

void BM_KesGetStringA(benchmark::State& state) {
    if (!Ready(state))
        return;
    const auto& texts = Shared().texts;
    char buffer[512];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Shared().getStringA(texts[i].id, buffer, sizeof buffer));
        benchmark::ClobberMemory();
        i = (i + 1) % texts.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KesGetStringA);

// A six-letter text ("Cancel"): the fixed cost of a lookup.
void BM_KesGetStringA_Short(benchmark::State& state) {
    if (!Ready(state))
        return;
    char buffer[512];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Shared().getStringA(11013, buffer, sizeof buffer));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_KesGetStringA_Short);

void BM_Dgettext_Short(benchmark::State& state) {
    if (!Ready(state))
        return;
    for (auto _ : state) benchmark::DoNotOptimize(dgettext(kDomain, "T11013"));
}
BENCHMARK(BM_Dgettext_Short);

// dgettext hands back a pointer into the catalogue; the glossary copies,
// converts and resolves escapes into the caller's buffer.
void BM_Dgettext(benchmark::State& state) {
    if (!Ready(state))
        return;
    const auto& texts = Shared().texts;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dgettext(kDomain, texts[i].key.c_str()));
        i = (i + 1) % texts.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Dgettext);

// The same lookup with the text copied into a 512-byte buffer, as the
// updater's accessor does with the glossary's answer.
void BM_DgettextCopy(benchmark::State& state) {
    if (!Ready(state))
        return;
    const auto& texts = Shared().texts;
    char buffer[512];
    size_t i = 0;
    for (auto _ : state) {
        const char* text = dgettext(kDomain, texts[i].key.c_str());
        std::strncpy(buffer, text, sizeof buffer - 1);
        buffer[sizeof buffer - 1] = '\0';
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
        i = (i + 1) % texts.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DgettextCopy);

// Re-indexing every table for a language (the compiled-in one and the
// shipped Glossaries.txt).
void BM_IndexRebuild(benchmark::State& state) {
    if (!Ready(state))
        return;
    const uint16_t languages[] = {0x0407, 0x0409};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Shared().setLangId(languages[i]));
        i ^= 1;
    }
    Shared().setLangId(0x0409);
}
BENCHMARK(BM_IndexRebuild);

// What the updater pays once per run: load a fresh copy, open the glossary
// (which maps and indexes the table file), fetch one text, close, unload.
void BM_LoadInitLookupExit(benchmark::State& state) {
    if (!Ready(state))
        return;
    const std::string copy = (Shared().folder / "KesGlossLoad.dll").string();
    std::filesystem::copy_file(Shared().libraryPath, copy, std::filesystem::copy_options::overwrite_existing);
    char buffer[512];
    for (auto _ : state) {
        void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto init = reinterpret_cast<decltype(&KesGlossInit)>(dlsym(library, "KesGlossInit"));
        auto get = reinterpret_cast<decltype(&KesGetStringA)>(dlsym(library, "KesGetStringA"));
        auto exit = reinterpret_cast<decltype(&KesGlossExit)>(dlsym(library, "KesGlossExit"));
        init("ENU");
        benchmark::DoNotOptimize(get(10000, buffer, sizeof buffer));
        exit();
        dlclose(library);
    }
}
BENCHMARK(BM_LoadInitLookupExit)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
