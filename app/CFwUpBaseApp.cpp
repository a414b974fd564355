#include "app/CFwUpBaseApp.h"

#include "platform/ApplicationName.h"

#include "app/IControllerFactory.h"
#include "platform/IMessageBox.h"
#include "platform/IStopRequest.h"
#include "platform/ISystemInfo.h"

#include <cctype>
#include <cstring>

namespace {

constexpr const char* kSilentCaption = "NoWizard";
constexpr const char* kWizardCaption = "Wizard";

} // namespace

CFwUpBaseApp::CFwUpBaseApp(const kfw::Platform& platform, IControllerFactory& controllers)
    : m_platform(platform), m_controllers(controllers) {}

CFwUpBaseApp::~CFwUpBaseApp() = default;

int CFwUpBaseApp::Run(int argc, const char* const argv[]) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.emplace_back(argv[i] ? argv[i] : "");
    }
    InitInstance(arguments);
    return m_nExitCode;
}

void CFwUpBaseApp::InitInstance(const std::vector<std::string>& arguments) {
    // Another copy holds the name: leave quietly, the other copy is the one
    // the user sees. A name that cannot be had for any other reason is a
    // failure: leaving with 0 would tell the caller an update succeeded.
    kfw::NamedMutexResult instance = m_platform.mutexes->Create(kSingleInstanceMutexName);
    if (!instance.handle) {
        if (instance.Failed()) {
            m_nExitCode = 1;
            m_platform.messages->Show(GetApplicationName(),
                                      "Cannot make sure that no other copy is running: " + instance.failure,
                                      kfw::MessageIcon::Error);
        }
        return;
    }

    ReadNoCancelOptions(arguments);
    m_bSilent = 0;
    m_nExitCode = 1;
    if (kfw::IsStopRequested(m_platform.stop)) {
        return;
    }
    m_osVersion = m_platform.system->GetVersion();
    ReadSilentOption(arguments);

    if (m_bSilent) {
        bool runWizard = false;
        {
            std::unique_ptr<ISilentController> silent = m_controllers.CreateSilent(*this, kSilentCaption);
            if (silent) {
                m_nExitCode = silent->GetExitCode();
                runWizard = silent->IsWizardNeeded() && !silent->HasInitFailed();
            }
            // Gone before the wizard starts: both extract the same files into
            // the same folder, and the silent cleanup must not take the
            // wizard's copies.
        }
        if (runWizard && !kfw::IsStopRequested(m_platform.stop)) {
            RunWizard();
        }
    } else {
        RunWizard();
    }
    // The single-instance handle closes here.
}

void CFwUpBaseApp::RunWizard() {
    m_hDictationMutex = CreateAnnouncingMutex(kDictationMutexName);
    m_hTranscriptionMutex = CreateAnnouncingMutex(kTranscriptionMutexName);
    m_controllers.RunWizard(*this, kWizardCaption);
    m_hDictationMutex.reset();
    m_hTranscriptionMutex.reset();
}

std::unique_ptr<kfw::INamedMutex> CFwUpBaseApp::CreateAnnouncingMutex(const char* name) {
    // Other programs of the maker only look whether the name exists; a name
    // that is already taken needs no second holder.
    return std::move(m_platform.mutexes->Create(name).handle);
}

void CFwUpBaseApp::ReadNoCancelOptions(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (IsOption(argument, "-nc1")) {
            m_bNoCancelOption = 1;
            m_nNoCancelMode = 1;
        } else if (IsOption(argument, "-nc2")) {
            m_bNoCancelOption = 1;
            m_nNoCancelMode = 2;
        }
    }
}

void CFwUpBaseApp::ReadSilentOption(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (IsOption(argument, "-silent")) {
            m_bSilent = 1;
        }
    }
}

bool CFwUpBaseApp::IsOption(const std::string& argument, const char* option) {
    size_t length = std::strlen(option);
    if (argument.size() != length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(argument[i])) !=
            std::tolower(static_cast<unsigned char>(option[i]))) {
            return false;
        }
    }
    return true;
}

bool CFwUpBaseApp::IsOsSupported() const { return m_osVersion.major >= 5; }

bool CFwUpBaseApp::IsUserAdministrator() const {
    // Me has no notion of users; anybody may update.
    if (m_osVersion.major == 4 && m_osVersion.minor == 90) {
        return true;
    }
    return m_platform.system->IsMemberOfAdministrators();
}

std::string CFwUpBaseApp::GetApplicationName() const {
    return kfw::ApplicationNameOf(m_platform.system->GetExecutableName());
}
