#include "package/CResourceData.h"

#include "package/ProfileReader.h"
#include "platform/IFileSystem.h"
#include "platform/IMessageBox.h"
#include "platform/IResources.h"
#include "platform/IStopRequest.h"
#include "platform/ISystemInfo.h"
#include "platform/Platform.h"
#include "platform/Win32Errors.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr char kIniName[] = "FwUpDate.ini";
constexpr char kGlossaryName[] = "Glossaries.txt";
constexpr char kGlossDllName[] = "KesGloss.dll";
constexpr char kCancelDllName[] = "NembraCancel.dll";
constexpr char kWorkFolderName[] = "KFW";
constexpr char kCompleteCheckName[] = "KestrelFirmUpCompleteCheck.txt";
constexpr char kDefaultErrorFormat[] = "Apprication Error(0x%08x)";
constexpr char kResourceSection[] = "RESOURCE";

struct CheckedResource {
    const char* key;
    uint16_t id;
    uint32_t bit;
};

// Read and compared in this order.
constexpr CheckedResource kCheckedResources[] = {
    {"IdBinStringTable", IDR_BIN_GLOSSARY, RESBIT_GLOSSARY},
    {"IdBinWizard1Jpeg", IDR_BIN_WIZARD1_JPEG, RESBIT_JPEG1},
    {"IdBinWizard2Jpeg", IDR_BIN_WIZARD2_JPEG, RESBIT_JPEG2},
    {"IdBinWizard3Jpeg", IDR_BIN_WIZARD3_JPEG, RESBIT_JPEG3},
    {"IdBinKesGlossDll", IDR_BIN_GLOSSDLL, RESBIT_GLOSSDLL},
    {"IdBinNembraCancelDll", IDR_BIN_CANCELDLL, RESBIT_CANCELDLL},
};

bool IsVersion51OrLater(kfw::OsVersion os) { return os.major > 5 || (os.major == 5 && os.minor >= 1); }

// The contents list comes from the package folder a release engineer hands
// to the build; a path that leaves the work folder must not be written.
bool IsSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '\\' || path.front() == '/' || path.find(':') != std::string_view::npos)
        return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

void AppendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// UTF-16 units [begin, end) to UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUtf8(const std::vector<uint16_t>& units, size_t begin, size_t end) {
    std::string out;
    for (size_t i = begin; i < end; ++i) {
        const uint32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < end && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

long DecimalValue(const std::string& token) { return std::strtol(token.c_str(), nullptr, 10); }

} // namespace

CResourceData::CResourceData(kfw::IFileSystem& files, kfw::IResources& resources, kfw::IMessageBox& messages,
                             kfw::OsVersion osVersion, std::string applicationName)
    : m_files(files),
      m_resources(resources),
      m_messages(messages),
      m_strApplicationName(std::move(applicationName)),
      m_bUseCancelDll(IsVersion51OrLater(osVersion) ? 1 : 0) {}

CResourceData::CResourceData(const kfw::Platform& platform)
    : CResourceData(*platform.files, *platform.resources, *platform.messages, platform.system->GetVersion(),
                    platform.system->GetExecutableName()) {}

CResourceData::~CResourceData() { Cleanup(); }

bool CResourceData::Extract() { return BuildPaths() && ExtractIni() && ExtractSupportFiles(); }

bool CResourceData::BuildPaths() {
    const std::string temp = m_files.GetTempPath();
    if (temp.empty()) {
        ShowError(RESERR_SIZE);
        return false;
    }
    m_strGlossaryPath = temp + kGlossaryName;
    m_strGlossDllPath = temp + kGlossDllName;
    m_strIniPath = temp + kIniName;
    m_strCompleteCheckPath = temp + kCompleteCheckName;
    m_strCancelDllPath.clear();
    if (m_bUseCancelDll)
        m_strCancelDllPath = temp + kCancelDllName;
    m_strWorkFolder = temp + kWorkFolderName;
    return true;
}

uint32_t CResourceData::WriteResource(const uint8_t* data, uint32_t size, const std::string& path, uint32_t bit) {
    std::unique_ptr<kfw::IWritableFile> file = m_files.CreateFile(path);
    if (!file)
        return RESERR_CREATE | bit;
    size_t written = 0;
    const bool wrote = file->Write(data, size, written);
    // A file whose data did not all reach the disk is as short as a short write.
    const bool closed = file->Close();
    if (!wrote || written < size || !closed)
        return RESERR_WRITE | bit;
    return 0;
}

bool CResourceData::ExtractIni() {
    uint32_t code = 0;
    const uint32_t size = m_resources.Size(kResourceTypeBin, IDR_BIN_INI);
    const uint8_t* data = nullptr;
    if (size == 0)
        code = RESERR_SIZE | RESBIT_INI;
    else if ((data = m_resources.Load(kResourceTypeBin, IDR_BIN_INI)) == nullptr)
        code = RESERR_LOAD | RESBIT_INI;
    else
        code = WriteResource(data, size, m_strIniPath, RESBIT_INI);

    if (code != 0) {
        ShowError(code);
        return false;
    }
    return true;
}

bool CResourceData::ExtractSupportFiles() {
    CProfileReader reader(m_files, m_strIniPath);
    uint32_t code = 0;
    for (const CheckedResource& item : kCheckedResources) {
        const uint32_t expected = reader.GetPrivateProfileInt(kResourceSection, item.key, 0);
        // The cancel library is checked even on systems that never write it.
        if (m_resources.Size(kResourceTypeBin, item.id) != expected)
            code |= RESERR_SIZE | item.bit;
    }

    const uint8_t* glossary = nullptr;
    const uint8_t* glossDll = nullptr;
    const uint8_t* cancelDll = nullptr;
    if (code == 0 && (glossary = m_resources.Load(kResourceTypeBin, IDR_BIN_GLOSSARY)) == nullptr)
        code = RESERR_LOAD | RESBIT_GLOSSARY;
    if (code == 0 && (glossDll = m_resources.Load(kResourceTypeBin, IDR_BIN_GLOSSDLL)) == nullptr)
        code = RESERR_LOAD | RESBIT_GLOSSDLL;
    if (code == 0 && m_bUseCancelDll && (cancelDll = m_resources.Load(kResourceTypeBin, IDR_BIN_CANCELDLL)) == nullptr)
        code = RESERR_LOAD | RESBIT_CANCELDLL;

    if (code == 0)
        code = WriteResource(glossary, m_resources.Size(kResourceTypeBin, IDR_BIN_GLOSSARY), m_strGlossaryPath,
                             RESBIT_GLOSSARY);
    if (code == 0)
        code = WriteResource(glossDll, m_resources.Size(kResourceTypeBin, IDR_BIN_GLOSSDLL), m_strGlossDllPath,
                             RESBIT_GLOSSDLL);
    if (code == 0 && m_bUseCancelDll)
        code = WriteResource(cancelDll, m_resources.Size(kResourceTypeBin, IDR_BIN_CANCELDLL), m_strCancelDllPath,
                             RESBIT_CANCELDLL);

    if (code != 0) {
        ShowError(code);
        return false;
    }
    return true;
}

uint32_t CResourceData::ExtractContents(bool showErrors, ExtractProgressProc progress, void* context) {
    if (m_bContentsExtracted)
        return m_dwContentsResult;
    m_bContentsExtracted = 1;

    if (m_strWorkFolder.empty()) {
        m_dwContentsResult = RESERR_CREATE | RESBIT_CONTENTS;
        if (showErrors)
            ShowError(m_dwContentsResult);
        return m_dwContentsResult;
    }

    uint32_t code = 0;
    std::vector<FIRM_PATH_DEF_ENTRY> entries;
    const uint32_t listSize = m_resources.Size(kResourceTypeBin, IDR_BIN_CONTENTS_LIST);
    const uint8_t* list = m_resources.Load(kResourceTypeBin, IDR_BIN_CONTENTS_LIST);
    if (list == nullptr)
        code = RESERR_LOAD | RESBIT_CONTENTS;
    else
        ParseContentsList(list, listSize, &entries);

    std::vector<UPDATE_FILE_INFO> written;
    const uint32_t total = static_cast<uint32_t>(entries.size());
    for (uint32_t index = 0; index < total; ++index) {
        const FIRM_PATH_DEF_ENTRY& entry = entries[index];
        // Every line is size-checked, also after an earlier failure, so that
        // the code tells whether the list itself disagrees with the store.
        const uint32_t size = m_resources.Size(kResourceTypeBin, entry.wResId);
        if (size != entry.dwSize)
            code |= RESERR_SIZE | RESBIT_CONTENTS;

        // Every file written now is one more to remove when the run stops.
        if (code == 0 && kfw::IsStopRequested(m_stop)) {
            code = RESERR_STOPPED | RESBIT_CONTENTS;
            break;
        }
        if (code == 0) {
            const uint8_t* data = m_resources.Load(kResourceTypeBin, entry.wResId);
            if (data == nullptr) {
                code = RESERR_LOAD | RESBIT_CONTENTS;
            } else if (!IsSafeRelativePath(entry.strPath)) {
                code = RESERR_CREATE | RESBIT_CONTENTS;
            } else {
                std::string target = m_strWorkFolder;
                if (target.back() != '\\')
                    target += '\\';
                target += entry.strPath;
                CreateParentFolders(target);
                code = WriteResource(data, size, target, RESBIT_CONTENTS);
                // The item is on disk now; its memory is not needed again.
                m_resources.Release(kResourceTypeBin, entry.wResId);
                if (code == 0)
                    written.push_back(UPDATE_FILE_INFO{entry.strPath, target, entry.dwSize, 0, 0});
            }
        }
        if (progress != nullptr)
            progress(index + 1, total, context);
    }

    m_arrUpdateFiles.clear();
    if (code == 0)
        m_arrUpdateFiles = std::move(written);
    else if (showErrors)
        ShowError(code);
    m_dwContentsResult = code;
    return code;
}

void CResourceData::ParseContentsList(const uint8_t* text, size_t lengthBytes, std::vector<FIRM_PATH_DEF_ENTRY>* list) {
    if (list == nullptr || text == nullptr || lengthBytes == 0)
        return;
    list->clear();

    // Only whole 16-bit units are read; a trailing odd byte is ignored.
    std::vector<uint16_t> units(lengthBytes / 2);
    for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<uint16_t>(text[2 * i] | (text[2 * i + 1] << 8));

    size_t pos = 0;
    // Either byte order mark is skipped; the text is read as little-endian.
    if (!units.empty() && (units[0] == 0xFEFF || units[0] == 0xFFFE))
        pos = 1;

    int field = 0;
    size_t tokenStart = pos;
    FIRM_PATH_DEF_ENTRY record;
    for (; pos < units.size(); ++pos) {
        const uint16_t unit = units[pos];
        if (unit == 0x0020) {
            if (field == 0) {
                record.wResId = static_cast<uint16_t>(DecimalValue(ToUtf8(units, tokenStart, pos)));
                field = 1;
                tokenStart = pos + 1;
            } else if (field == 1) {
                record.dwSize = static_cast<uint32_t>(DecimalValue(ToUtf8(units, tokenStart, pos)));
                field = 2;
                tokenStart = pos + 1;
            }
            // In the path a blank is part of the name.
        } else if (unit == 0x000D || unit == 0x000A) {
            if (field == 2) {
                record.strPath = ToUtf8(units, tokenStart, pos);
                list->push_back(record);
            }
            field = 0;
            record = FIRM_PATH_DEF_ENTRY{};
            tokenStart = pos + 1;
        }
    }
}

bool CResourceData::CreateParentFolders(const std::string& filePath) {
    size_t slash = filePath.find('\\');
    if (slash == std::string::npos)
        return true;
    if (m_knownFolders.count(filePath.substr(0, filePath.rfind('\\'))) != 0)
        return true;
    // The first backslash ends the drive ("C:"), which cannot be created.
    while ((slash = filePath.find('\\', slash + 1)) != std::string::npos) {
        std::string folder = filePath.substr(0, slash);
        if (m_knownFolders.count(folder) != 0)
            continue;
        if (m_files.CreateDirectory(folder) || m_files.LastError() == kfw::win32::kAlreadyExists)
            m_knownFolders.insert(std::move(folder));
    }
    return true;
}

void CResourceData::ForgetFolders() { m_knownFolders.clear(); }

void CResourceData::RemoveFolderTree(const std::string& folder) {
    if (folder.empty())
        return;
    std::string base = folder;
    if (base.size() >= 2 && base.compare(base.size() - 2, 2, "\\*") == 0)
        base.pop_back();
    const std::string prefix = base.back() == '\\' ? base : base + '\\';

    if (std::optional<std::vector<kfw::FindEntry>> entries = m_files.FindFiles(prefix + "*")) {
        for (const kfw::FindEntry& entry : *entries) {
            if (entry.name == "." || entry.name == ".." || entry.name.empty())
                continue;
            if (entry.isDirectory)
                RemoveFolderTree(prefix + entry.name);
            else
                m_files.DeleteFile(prefix + entry.name);
        }
    }
    m_files.RemoveDirectory(base);
}

void CResourceData::GetUpdateFileList(std::vector<UPDATE_FILE_INFO>* list) const {
    if (list == nullptr)
        return;
    list->clear();
    list->insert(list->end(), m_arrUpdateFiles.begin(), m_arrUpdateFiles.end());
}

void CResourceData::Cleanup() {
    auto remove = [this](std::string& path) {
        if (!path.empty())
            m_files.DeleteFile(path);
        path.clear();
    };
    remove(m_strGlossaryPath);
    remove(m_strGlossDllPath);
    remove(m_strIniPath);
    if (m_bUseCancelDll)
        remove(m_strCancelDllPath);
    RemoveFolderTree(m_strWorkFolder);
    m_strWorkFolder.clear();
    ForgetFolders();
}

std::string CResourceData::FormatErrorText(uint32_t code) {
    // The text comes from the resource store; only its "%08x" is filled in,
    // so a stray directive in it cannot reach a printf.
    std::string format = m_resources.LoadString(IDS_APPLICATION_ERROR);
    size_t directive = format.find("%08x");
    if (directive == std::string::npos) {
        format = kDefaultErrorFormat;
        directive = format.find("%08x");
    }
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(code));
    return format.substr(0, directive) + digits + format.substr(directive + 4);
}

void CResourceData::ShowError(uint32_t code) {
    m_messages.Show(m_strApplicationName, FormatErrorText(code), kfw::MessageIcon::Error);
}
