#pragma once
#include "package/FirmPathDefEntry.h"
#include "package/ResourceIds.h"
#include "package/UpdateFileInfo.h"
#include "platform/OsVersion.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kfw {
class IFileSystem;
class IResources;
class IMessageBox;
struct Platform;
} // namespace kfw

// Called after each line of the contents list: lines handled so far
// (1-based), lines in the list, and the caller's context.
using ExtractProgressProc = void (*)(uint32_t done, uint32_t total, void* context);

// Owner of every file the run extracts from the program's resource store
// into the temporary folder, and of the list of files to write to the
// recorder. Everything written is deleted again by Cleanup (the completion
// marker excepted).
class CResourceData {
public:
    // `applicationName` is the caption of the error messages.
    CResourceData(kfw::IFileSystem& files, kfw::IResources& resources, kfw::IMessageBox& messages,
                  kfw::OsVersion osVersion, std::string applicationName);
    // Takes files, resources, messages and the system facts from the bundle.
    explicit CResourceData(const kfw::Platform& platform);
    virtual ~CResourceData();

    CResourceData(const CResourceData&) = delete;
    CResourceData& operator=(const CResourceData&) = delete;

    // BuildPaths, ExtractIni and ExtractSupportFiles, up to the first that
    // fails (which has shown its message).
    bool Extract();
    bool BuildPaths();
    bool ExtractIni();
    bool ExtractSupportFiles();

    // Writes the contents files into the work folder once; a later call
    // returns the first result. 0 = success.
    uint32_t ExtractContents(bool showErrors, ExtractProgressProc progress, void* context);

    // Reads a UTF-16LE contents list ("251 13824 KE_GUIDE\EN\KEG_0001.ds2"
    // per line); a trailing odd byte and a last line without a break are
    // ignored.
    static void ParseContentsList(const uint8_t* text, size_t lengthBytes, std::vector<FIRM_PATH_DEF_ENTRY>* list);

    // Creates every folder above the file; always reports success. Folders
    // seen to exist are remembered and not created again, so that thousands
    // of files in a few folders cost a few creations, until ForgetFolders.
    bool CreateParentFolders(const std::string& filePath);
    // Forgets which folders exist: the next CreateParentFolders creates
    // them again (a volume may have been replaced in between).
    void ForgetFolders();
    // Removes a folder with everything below it, as far as it can.
    void RemoveFolderTree(const std::string& folder);

    // Replaces the caller's list with the records of the last successful
    // ExtractContents.
    void GetUpdateFileList(std::vector<UPDATE_FILE_INFO>* list) const;

    void Cleanup();

    std::string GetIniPath() const { return m_strIniPath; }
    std::string GetGlossaryPath() const { return m_strGlossaryPath; }
    std::string GetGlossDllPath() const { return m_strGlossDllPath; }
    std::string GetCancelDllPath() const { return m_strCancelDllPath; }
    std::string GetWorkFolder() const { return m_strWorkFolder; }
    std::string GetCompleteCheckPath() const { return m_strCompleteCheckPath; }
    bool UsesCancelDll() const { return m_bUseCancelDll != 0; }
    bool IsContentsExtracted() const { return m_bContentsExtracted != 0; }
    uint32_t GetContentsResult() const { return m_dwContentsResult; }

    // "Apprication Error(0x%08x)" with the code, as the message shows it.
    std::string FormatErrorText(uint32_t code);

private:
    // Writes one whole resource to a new file; returns 0 or the kind of
    // failure combined with `bit`.
    uint32_t WriteResource(const uint8_t* data, uint32_t size, const std::string& path, uint32_t bit);
    void ShowError(uint32_t code);

    kfw::IFileSystem& m_files;
    kfw::IResources& m_resources;
    kfw::IMessageBox& m_messages;
    std::string m_strApplicationName;

    int32_t m_bUseCancelDll = 0;
    int32_t m_bContentsExtracted = 0;
    uint32_t m_dwContentsResult = 0;
    std::string m_strGlossaryPath;
    std::string m_strGlossDllPath;
    std::string m_strCancelDllPath;
    std::string m_strIniPath;
    std::string m_strWorkFolder;
    std::string m_strCompleteCheckPath;
    std::vector<UPDATE_FILE_INFO> m_arrUpdateFiles;
    std::set<std::string> m_knownFolders;
};
