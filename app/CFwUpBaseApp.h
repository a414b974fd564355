#pragma once
#include "platform/INamedMutexFactory.h"
#include "platform/OsVersion.h"
#include "platform/Platform.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IControllerFactory;

// The application object: single-instance guard, command line, run mode and
// the process exit code. Controllers reach the run state through it.
class CFwUpBaseApp {
public:
    // The ports and the factory must outlive the object.
    CFwUpBaseApp(const kfw::Platform& platform, IControllerFactory& controllers);
    CFwUpBaseApp(const CFwUpBaseApp&) = delete;
    CFwUpBaseApp& operator=(const CFwUpBaseApp&) = delete;
    virtual ~CFwUpBaseApp();

    // The whole program: start-up, one run, release. Every argument, the
    // program path included, is an option candidate. Returns the exit code.
    int Run(int argc, const char* const argv[]);
    // Start-up with the arguments as text.
    void InitInstance(const std::vector<std::string>& arguments);

    bool HasNoCancelOption() const { return m_bNoCancelOption != 0; }
    int GetNoCancelMode() const { return m_nNoCancelMode; }
    int GetExitCode() const { return m_nExitCode; }
    bool IsSilent() const { return m_bSilent != 0; }
    kfw::OsVersion GetOsVersion() const { return m_osVersion; }

    // Windows 2000 and later.
    bool IsOsSupported() const;
    // Me counts as administrator; elsewhere the system is asked.
    bool IsUserAdministrator() const;

    // The executable's file name without its extension: the caption of every
    // message box.
    std::string GetApplicationName() const;
    const kfw::Platform& GetPlatform() const { return m_platform; }

    // Whether an argument is the option, ignoring letter case (whole text).
    static bool IsOption(const std::string& argument, const char* option);

    // Announced while the wizard runs; empty otherwise or when the name
    // already existed.
    bool HoldsDictationMutex() const { return m_hDictationMutex != nullptr; }
    bool HoldsTranscriptionMutex() const { return m_hTranscriptionMutex != nullptr; }

private:
    void ReadNoCancelOptions(const std::vector<std::string>& arguments);
    void ReadSilentOption(const std::vector<std::string>& arguments);
    void RunWizard();
    // The handle, or empty when the mutex could not be had or existed.
    std::unique_ptr<kfw::INamedMutex> CreateAnnouncingMutex(const char* name);

    kfw::Platform m_platform;
    IControllerFactory& m_controllers;

public:
    kfw::OsVersion m_osVersion;
    std::unique_ptr<kfw::INamedMutex> m_hDictationMutex;
    std::unique_ptr<kfw::INamedMutex> m_hTranscriptionMutex;
    int32_t m_bSilent = 0;
    int32_t m_bNoCancelOption = 0;
    int32_t m_nNoCancelMode = 0;
    int32_t m_nExitCode = 0;
};

// Names of the process-wide mutexes the program creates.
inline constexpr const char* kSingleInstanceMutexName = "KESTREL-AUDIO-FWUPTOOL";
inline constexpr const char* kDictationMutexName = "KESTREL-DICTATION";
inline constexpr const char* kTranscriptionMutexName = "TRANSCRIPTION_MUTEX";
