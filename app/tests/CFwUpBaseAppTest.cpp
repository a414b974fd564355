/*
 * Tests the application's start-up routine against fakes. A recording controller factory notes
 * each silent-controller creation, each silent-controller destruction and each wizard run, while a
 * fake clock, system info, named mutexes and a message box stand in for the platform. The cases
 * cover the single-instance check, which names are held during a wizard run, how the silent
 * controller's outcome decides the exit code and whether the wizard follows, how options are
 * parsed, the system-version checks, and the application name. Each test starts from a fresh
 * fixture, builds argv from strings and calls Run once.
 */
#include "app/CFwUpBaseApp.h"
#include "app/IControllerFactory.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeNamedMutexFactory.h"
#include "platform/fake/FakeSystemInfo.h"
#include "platform/fake/RecordingMessageBox.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace {

using kfw::FakeNamedMutexFactory;

// What the start-up routine did with the controllers, in order.
class RecordingControllerFactory : public IControllerFactory {
public:
    // What the silent controller reports when asked. The defaults give a wizard that is needed, an
    // initialisation that did not fail, and exit code 1.
    struct SilentOutcome {
        bool wizardNeeded = true;
        bool initFailed = false;
        int exitCode = 1;
    };

    // Logs "silent destroyed" when it is destroyed, so the event list shows whether destruction
    // came before the wizard ran.
    class SilentController : public ISilentController {
    public:
        SilentController(RecordingControllerFactory& factory, SilentOutcome outcome)
            : m_factory(factory), m_outcome(outcome) {}
        ~SilentController() override { m_factory.events.push_back("silent destroyed"); }
        bool IsWizardNeeded() const override { return m_outcome.wizardNeeded; }
        bool HasInitFailed() const override { return m_outcome.initFailed; }
        int GetExitCode() const override { return m_outcome.exitCode; }

    private:
        RecordingControllerFactory& m_factory;
        SilentOutcome m_outcome;
    };

    // Logs "silent <caption>" and then runs the hook before the controller exists. A test can use
    // the hook to inspect the mutexes during the silent phase.
    std::unique_ptr<ISilentController> CreateSilent(CFwUpBaseApp& app, const std::string& caption) override {
        events.push_back("silent " + caption);
        if (duringSilent) {
            duringSilent(app);
        }
        return std::make_unique<SilentController>(*this, silentOutcome);
    }

    // Logs "wizard <caption>" and then runs the hook while the wizard is in progress. Tests use it
    // to read what the application holds at that moment.
    void RunWizard(CFwUpBaseApp& app, const std::string& caption) override {
        events.push_back("wizard " + caption);
        if (duringWizard) {
            duringWizard(app);
        }
    }

    // Copied into each silent controller when the controller is created, so a test must set it
    // before calling Run.
    SilentOutcome silentOutcome;
    std::function<void(CFwUpBaseApp&)> duringSilent;
    std::function<void(CFwUpBaseApp&)> duringWizard;
    // Tests compare this whole vector, so both the order and the count of the entries matter.
    std::vector<std::string> events;
};

// A readable test name from any text: letters and digits kept, the rest '_'.
std::string NameFrom(const std::string& text, size_t index) {
    std::string name;
    for (char ch : text) {
        // Casting to unsigned char keeps isalnum's argument in range for bytes above 127.
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    // The index keeps names distinct when two inputs reduce to the same characters. For example,
    // "kestrel-fwup -nc1 " at index 3 becomes "kestrel_fwup__nc1__3".
    return name + "_" + std::to_string(index);
}

// Members are built in declaration order. The fakes, the platform bundle and the controllers
// therefore already exist when app is constructed from them.
class StartUpTest : public ::testing::Test {
protected:
    // The pointers in argv point into arguments, which is held by value and lives until Run
    // returns.
    int Run(std::vector<std::string> arguments) {
        std::vector<const char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        return app.Run(static_cast<int>(argv.size()), argv.data());
    }

    kfw::FakeClock clock;
    kfw::FakeSystemInfo system;
    FakeNamedMutexFactory mutexes{&clock};
    kfw::RecordingMessageBox messages;
    // Only these four ports are set; the others keep their defaults.
    kfw::Platform platform{.clock = &clock, .system = &system, .mutexes = &mutexes, .messages = &messages};
    RecordingControllerFactory controllers;
    CFwUpBaseApp app{platform, controllers};
};

// When another process holds the single-instance name, the run ends at once. It returns 0, shows
// no message, creates no controller and makes only the single mutex call.
TEST_F(StartUpTest, SecondCopyEndsAtOnceWithExitCodeZero) {
    mutexes.HoldElsewhere(kSingleInstanceMutexName);
    EXPECT_EQ(Run({"kestrel-fwup", "-silent"}), 0);
    EXPECT_TRUE(messages.Texts().empty());
    EXPECT_TRUE(controllers.events.empty());
    EXPECT_EQ(mutexes.Calls().size(), 1u) << "nothing but the single-instance test";
}

// When the single-instance name cannot be created, the run returns 1 and shows exactly one message
// carrying that text, and no controller is created.
TEST_F(StartUpTest, SingleInstanceNameThatCannotBeCreatedIsAFailureWithAMessage) {
    mutexes.FailCreation(kSingleInstanceMutexName);
    EXPECT_EQ(Run({"kestrel-fwup", "-silent"}), 1);
    EXPECT_TRUE(controllers.events.empty());
    const std::vector<std::string> texts = messages.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("the lock place of KESTREL-AUDIO-FWUPTOOL is unusable"), std::string::npos);
}

// A run without -silent goes straight to the wizard with the caption "Wizard" and returns 1.
// During the wizard all three names are held. Afterwards all three are released, and they were
// created in the order single-instance, dictation, transcription.
TEST_F(StartUpTest, WizardRunHoldsTheNamesWhileItRunsAndEndsWithExitCodeOne) {
    bool held = false;
    controllers.duringWizard = [&](CFwUpBaseApp& running) {
        held = mutexes.IsHeld(kSingleInstanceMutexName) && mutexes.IsHeld(kDictationMutexName) &&
               mutexes.IsHeld(kTranscriptionMutexName) && running.HoldsDictationMutex() &&
               running.HoldsTranscriptionMutex();
    };
    EXPECT_EQ(Run({"kestrel-fwup"}), 1);
    EXPECT_EQ(controllers.events, std::vector<std::string>{"wizard Wizard"});
    EXPECT_TRUE(held);
    EXPECT_FALSE(mutexes.IsHeld(kSingleInstanceMutexName));
    EXPECT_FALSE(mutexes.IsHeld(kDictationMutexName));
    EXPECT_FALSE(mutexes.IsHeld(kTranscriptionMutexName));
    EXPECT_FALSE(app.HoldsDictationMutex());
    std::vector<std::string> created;
    for (const auto& call : mutexes.Calls()) created.push_back(call.name);
    EXPECT_EQ(created,
              (std::vector<std::string>{kSingleInstanceMutexName, kDictationMutexName, kTranscriptionMutexName}));
}

// If the dictation name is already held elsewhere, the wizard still runs. The application reports
// that it does not hold dictation but does hold transcription, and the other holder keeps the
// dictation name after the run.
TEST_F(StartUpTest, WizardRunsWithoutTheAnnouncingNameSomebodyElseHolds) {
    mutexes.HoldElsewhere(kDictationMutexName);
    bool dictationHeld = true;
    bool transcriptionHeld = false;
    controllers.duringWizard = [&](CFwUpBaseApp& running) {
        dictationHeld = running.HoldsDictationMutex();
        transcriptionHeld = running.HoldsTranscriptionMutex();
    };
    EXPECT_EQ(Run({"kestrel-fwup"}), 1);
    EXPECT_EQ(controllers.events, std::vector<std::string>{"wizard Wizard"});
    EXPECT_FALSE(dictationHeld);
    EXPECT_TRUE(transcriptionHeld);
    EXPECT_TRUE(mutexes.IsHeld(kDictationMutexName)) << "the other holder keeps it";
}

// One silent-run case: the outcome given to the silent controller, the expected exit code and the
// expected event list.
struct SilentCase {
    const char* name;
    RecordingControllerFactory::SilentOutcome outcome;
    int expectedExitCode;
    std::vector<std::string> expectedEvents;
};

// Gives gtest a readable label in failure messages instead of a byte dump.
void PrintTo(const SilentCase& c, std::ostream* out) { *out << c.name; }

class SilentRunTest : public StartUpTest, public ::testing::WithParamInterface<SilentCase> {};

// With -silent, the silent controller is created with the caption "NoWizard" and is destroyed
// before any wizard runs. The hook checks that neither announcing name is held during the silent
// phase.
TEST_P(SilentRunTest, ExitCodeIsTheSilentControllersAndTheWizardFollowsOnlyWhenAsked) {
    const SilentCase& c = GetParam();
    controllers.silentOutcome = c.outcome;
    bool announcedDuringSilent = true;
    controllers.duringSilent = [&](CFwUpBaseApp&) {
        announcedDuringSilent = mutexes.IsHeld(kDictationMutexName) || mutexes.IsHeld(kTranscriptionMutexName);
    };
    EXPECT_EQ(Run({"kestrel-fwup", "-silent"}), c.expectedExitCode);
    EXPECT_EQ(controllers.events, c.expectedEvents);
    EXPECT_FALSE(announcedDuringSilent) << "the announcing names belong to the wizard only";
}

// The wizard follows only when wizardNeeded is true and initFailed is false. The InitFailed case
// asks for a wizard and gets none. The exit code is always the one the silent controller reported.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SilentRunTest,
    ::testing::Values(
        SilentCase{"UpdateSucceeded", {false, false, 0}, 0, {"silent NoWizard", "silent destroyed"}},
        SilentCase{"NoRecorder", {false, false, 1}, 1, {"silent NoWizard", "silent destroyed"}},
        SilentCase{"InitFailed", {true, true, 1}, 1, {"silent NoWizard", "silent destroyed"}},
        SilentCase{"WizardNeeded", {true, false, 1}, 1, {"silent NoWizard", "silent destroyed", "wizard Wizard"}},
        // Not a state the silent run produces, but the rule is the same: the
        // wizard never changes the exit code the silent run left.
        SilentCase{
            "WizardAfterSuccess", {true, false, 0}, 0, {"silent NoWizard", "silent destroyed", "wizard Wizard"}}),
    [](const ::testing::TestParamInfo<SilentCase>& param) { return std::string(param.param.name); });

// One command line, with the silent flag and the no-cancel mode it should produce.
struct OptionCase {
    std::vector<std::string> arguments;
    bool silent;
    int noCancelMode;
};

void PrintTo(const OptionCase& c, std::ostream* out) {
    for (const std::string& argument : c.arguments) *out << argument << " ";
}

class OptionTest : public StartUpTest, public ::testing::WithParamInterface<OptionCase> {};

// Run's return value is ignored here; only the parsed flags, and the path they choose, are
// checked.
TEST_P(OptionTest, OptionsMatchWholeArgumentsInAnyCase) {
    const OptionCase& c = GetParam();
    Run(c.arguments);
    EXPECT_EQ(app.IsSilent(), c.silent);
    EXPECT_EQ(app.GetNoCancelMode(), c.noCancelMode);
    EXPECT_EQ(app.HasNoCancelOption(), c.noCancelMode != 0);
    EXPECT_EQ(controllers.events.front(), c.silent ? "silent NoWizard" : "wizard Wizard");
}

// Options match whole arguments without regard to case. "-SILENT" and "-Silent" count, but
// "-silentx", "silent" and "-silent " do not. They are taken from any position, argv[0] included.
// Among the -nc options the last valid one wins, so "-nc2 -nc1" gives 1. Values other than -nc1
// and -nc2, and the "/" prefix, are ignored, so "-nc1 -silent -nc3 /nc2" is silent with mode 1.
// "-nc" and "-nc12" leave the mode at 0.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, OptionTest,
    ::testing::Values(
        OptionCase{{"kestrel-fwup"}, false, 0}, OptionCase{{"kestrel-fwup", "-silent"}, true, 0},
        OptionCase{{"kestrel-fwup", "-SILENT"}, true, 0}, OptionCase{{"kestrel-fwup", "-Silent"}, true, 0},
        OptionCase{{"kestrel-fwup", "-silentx"}, false, 0}, OptionCase{{"kestrel-fwup", "silent"}, false, 0},
        OptionCase{{"kestrel-fwup", "-silent "}, false, 0}, OptionCase{{"-silent"}, true, 0},
        OptionCase{{"-NC2", "kestrel-fwup"}, false, 2}, OptionCase{{"kestrel-fwup", "-nc1"}, false, 1},
        OptionCase{{"kestrel-fwup", "-Nc2"}, false, 2}, OptionCase{{"kestrel-fwup", "-nc2", "-nc1"}, false, 1},
        OptionCase{{"kestrel-fwup", "-nc1", "-nc2"}, false, 2},
        OptionCase{{"kestrel-fwup", "-nc1", "-silent", "-nc3", "/nc2"}, true, 1},
        OptionCase{{"kestrel-fwup", "-nc", "-nc12"}, false, 0}),
    [](const ::testing::TestParamInfo<OptionCase>& param) {
        // Joins the arguments with trailing spaces, and NameFrom turns the result into a
        // gtest-safe name.
        std::string joined;
        for (const std::string& argument : param.param.arguments) {
            joined += argument + " ";
        }
        return NameFrom(joined, param.index);
    });

// The version and administrator-group membership set on the fake system, followed by the answers
// the application is expected to give.
struct VersionCase {
    uint32_t major;
    uint32_t minor;
    bool administratorGroup;
    bool osSupported;
    bool administrator;
};

void PrintTo(const VersionCase& c, std::ostream* out) {
    *out << "version " << c.major << "." << c.minor << (c.administratorGroup ? ", administrator" : "");
}

class EnvironmentCheckTest : public StartUpTest, public ::testing::WithParamInterface<VersionCase> {};

// The hook reads both answers while the wizard runs. The assertion on m_osVersion shows that the
// version seen is the one recorded when Run started.
TEST_P(EnvironmentCheckTest, ChecksUseTheVersionRecordedAtStart) {
    const VersionCase& c = GetParam();
    system.SetVersion(c.major, c.minor);
    system.SetAdministrator(c.administratorGroup);
    bool osSupported = false;
    bool administrator = false;
    controllers.duringWizard = [&](CFwUpBaseApp& running) {
        osSupported = running.IsOsSupported();
        administrator = running.IsUserAdministrator();
    };
    Run({"kestrel-fwup"});
    EXPECT_EQ(app.m_osVersion.major, c.major);
    EXPECT_EQ(osSupported, c.osSupported);
    EXPECT_EQ(administrator, c.administrator);
}

// Versions below 5 are unsupported and from 5 upward they are supported. The administrator answer
// follows group membership, except on 4.90.
INSTANTIATE_TEST_SUITE_P(
    Systems, EnvironmentCheckTest,
    ::testing::Values(VersionCase{4, 90, false, false, true}, // Me: everybody may
                      VersionCase{4, 10, true, false, true}, VersionCase{4, 0, false, false, false},
                      VersionCase{5, 0, true, true, true}, VersionCase{5, 0, false, true, false},
                      VersionCase{10, 0, false, true, false}, VersionCase{10, 0, true, true, true}),
    [](const ::testing::TestParamInfo<VersionCase>& param) {
        return NameFrom("V" + std::to_string(param.param.major) + "_" + std::to_string(param.param.minor) +
                            (param.param.administratorGroup ? "_group" : "_nogroup"),
                        param.index);
    });

// The application is built once and the executable name changes between calls. The name is
// therefore read from the system info on each call. Only the last extension is removed, so
// "fw.update.bin" gives "fw.update", and a name without a dot is kept whole.
TEST_F(StartUpTest, ApplicationNameIsTheExecutableWithoutExtension) {
    const std::pair<const char*, const char*> names[] = {
        {"kestrel-fwup", "kestrel-fwup"},
        {"Update.exe", "Update"},
        {"fw.update.bin", "fw.update"},
    };
    for (const auto& [executable, expected] : names) {
        system.SetExecutableName(executable);
        EXPECT_EQ(app.GetApplicationName(), expected) << executable;
    }
}

} // namespace
