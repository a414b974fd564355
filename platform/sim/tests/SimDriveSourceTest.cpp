/*
 * Tests the drive source that turns entries of the virtual recorder's directory into drives. They
 * cover which entries become drives and with what fields, which entries are skipped, when the
 * source reports a change, which directories it trusts, and how the directory is found from the
 * environment. The last test checks that volume.ini text survives a format and parse round trip.
 * The fixture gives each test a fresh temporary base with a private sim directory below it, so
 * siblings such as a link or a missing path can sit beside it.
 */
#include "platform/sim/SimDriveSource.h"
#include "platform/sim/SimVolumeBackend.h"
#include "platform/sim/wire/SimLayout.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using kfw::LinuxDrive;
using kfw::SimDriveSource;

namespace {

class SimDriveSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/simsrc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_base = pattern;
        m_dir = m_base + "/sim";
        fs::create_directories(m_dir + "/volumes");
        // The folders are made private explicitly because create_directories applies the umask; a
        // umask of 002 would leave them group-writable, and a group-writable directory is refused.
        chmod(m_dir.c_str(), 0700);
        chmod((m_dir + "/volumes").c_str(), 0700);
    }
    // Removing the base also removes any link or sibling folder a test created there.
    void TearDown() override { fs::remove_all(m_base); }

    // Writes straight into volumes/ without staging, which is enough when the entry exists before
    // the source reads it; an existing entry keeps its folders and gets its volume.ini
    // overwritten.
    void AddEntry(const std::string& name, const std::string& ini) {
        const std::string entry = m_dir + "/volumes/" + name;
        fs::create_directories(entry + "/root");
        std::ofstream(entry + "/volume.ini") << ini;
    }
    // Extra keys go after the base ones and the parser keeps the last value of a key, so Ini('J',
    // "vid=0x12345\n") overrides the base vid.
    static std::string Ini(char letter, const std::string& extra = "") {
        return std::string("[volume]\nletter=") + letter + "\ntype=removable\nvid=0x2C7D\npid=0x0101\n" + extra;
    }

    std::string m_base;
    std::string m_dir;
};

TEST_F(SimDriveSourceTest, PublishedEntriesBecomeSimDrives) {
    // F is added before E, yet drives[0] is expected to be E: the table comes back ordered by
    // letter.
    AddEntry("F", Ini('F', "disk=2\ncapacity=1048576\nusb=usb-E\n"));
    AddEntry("E", Ini('E', "disk=1\n"));
    SimDriveSource source(m_dir, geteuid());
    const auto drives = source.Drives();
    ASSERT_EQ(drives.size(), 2u);
    const LinuxDrive& e = drives[0];
    EXPECT_EQ(e.letter, 'E');
    EXPECT_EQ(e.type, kfw::DriveType::Removable);
    EXPECT_EQ(e.mountPoint, m_dir + "/volumes/E/root");
    const auto* volume = dynamic_cast<const kfw::SimVolumeBackend*>(e.backend.get());
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->Describe().entry, m_dir + "/volumes/E");
    EXPECT_EQ(volume->Describe().endpoint, m_dir + "/volumes/E/scsi.sock");
    EXPECT_EQ(e.backend->DiskNumber(), 1u);
    // E's ini has no capacity line, so the optional stays empty.
    EXPECT_FALSE(volume->Describe().capacity.has_value());
    EXPECT_EQ(e.backend->Usb().vendorId, 0x2C7D);
    EXPECT_EQ(e.backend->Usb().productId, 0x0101);
    EXPECT_EQ(drives[1].letter, 'F');
    const auto* f = dynamic_cast<const kfw::SimVolumeBackend*>(drives[1].backend.get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->DiskNumber(), 2u);
    EXPECT_EQ(f->Describe().capacity, 1048576u);
    // Each volume is its own: a letter that comes back on another entry is
    // another volume.
    EXPECT_NE(e.backend->Identity(), f->Identity());
}

TEST_F(SimDriveSourceTest, SkipsEntriesThatDoNotDescribeThemselves) {
    // Only L is valid; each other entry breaks exactly one rule of ParseVolumeIni or of the
    // entry's name.
    AddEntry("E", Ini('G'));                           // letter differs from the entry's name
    AddEntry("C", Ini('C'));                           // C: is the root file system
    AddEntry("H", "letter=H\n");                       // no type
    // 0x12345 is above 0xFFFF, so the whole ini is refused.
    AddEntry("J", Ini('J', "vid=0x12345\n"));          // vendor ID out of range
    AddEntry("ab", Ini('A'));                          // not a letter
    fs::create_directories(m_dir + "/volumes/K/root"); // no volume.ini
    AddEntry("L", Ini('L'));
    SimDriveSource source(m_dir, geteuid());
    const auto drives = source.Drives();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].letter, 'L');
}

// Each Drives() call reflects the folders at that moment: one rename in adds E and one rename out
// removes it.
TEST_F(SimDriveSourceTest, ArrivalAndRemovalFollowTheEntries) {
    SimDriveSource source(m_dir, geteuid());
    EXPECT_TRUE(source.Drives().empty());
    fs::create_directories(m_dir + "/.staging");
    const std::string staged = m_dir + "/.staging/E";
    fs::create_directories(staged + "/root");
    std::ofstream(staged + "/volume.ini") << Ini('E');
    fs::rename(staged, m_dir + "/volumes/E");
    EXPECT_EQ(source.Drives().size(), 1u);
    fs::rename(m_dir + "/volumes/E", staged);
    EXPECT_TRUE(source.Drives().empty());
}

// The table is rebuilt only when a source reports a change, so every way
// the recorder publishes or withdraws a volume, and every change of the
// folders' trust, must leave a notice.
TEST_F(SimDriveSourceTest, ReportsEveryChangeOfItsFoldersAndOnlyThose) {
    SimDriveSource source(m_dir, geteuid());
    // A new source has read nothing, so it reports a change to force the first build of the table.
    EXPECT_TRUE(source.MayHaveChanged()); // nothing read yet
    EXPECT_TRUE(source.Drives().empty());
    EXPECT_FALSE(source.MayHaveChanged());

    fs::create_directories(m_dir + "/.staging/E/root");
    std::ofstream(m_dir + "/.staging/E/volume.ini") << Ini('E');
    // Staging happens outside the watched folders...
    EXPECT_TRUE(source.MayHaveChanged()); // ...but .staging itself was created in the directory
    EXPECT_FALSE(source.MayHaveChanged());

    // The steps run in order and depend on each other: withdrawn needs the earlier publish, and
    // the last two leave both folders open to others, which is undone after the loop.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"published", [&] { fs::rename(m_dir + "/.staging/E", m_dir + "/volumes/E"); }},
        {"withdrawn", [&] { fs::rename(m_dir + "/volumes/E", m_dir + "/.staging/E"); }},
        {"created in place", [&] { fs::create_directories(m_dir + "/volumes/F"); }},
        {"removed", [&] { fs::remove_all(m_dir + "/volumes/F"); }},
        {"volumes opened to others", [&] { chmod((m_dir + "/volumes").c_str(), 0777); }},
        {"directory opened to others", [&] { chmod(m_dir.c_str(), 0777); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Reading the drives clears the pending change, so each step starts from a quiet source.
        source.Drives();
        EXPECT_FALSE(source.MayHaveChanged());
        change();
        EXPECT_TRUE(source.MayHaveChanged());
    }
    // Files written inside a volume are the volume's business, not the table's.
    chmod(m_dir.c_str(), 0700);
    chmod((m_dir + "/volumes").c_str(), 0700);
    fs::rename(m_dir + "/.staging/E", m_dir + "/volumes/E");
    EXPECT_EQ(source.Drives().size(), 1u);
    EXPECT_FALSE(source.MayHaveChanged());
    // root/ lies below the watched folders, so a file written there is expected to raise no
    // change.
    std::ofstream(m_dir + "/volumes/E/root/file.bin") << "data";
    EXPECT_FALSE(source.MayHaveChanged());

    // The folders vanish and come back: the watch follows.
    fs::remove_all(m_dir + "/volumes");
    EXPECT_TRUE(source.MayHaveChanged());
    EXPECT_TRUE(source.Drives().empty());
    fs::create_directories(m_dir + "/volumes");
    chmod((m_dir + "/volumes").c_str(), 0700);
    // Recreating volumes/ is reported again, which shows the watch was set up anew after the
    // folder vanished.
    EXPECT_TRUE(source.MayHaveChanged());
    EXPECT_TRUE(source.Drives().empty());
    EXPECT_FALSE(source.MayHaveChanged());
    AddEntry("G", Ini('G'));
    EXPECT_TRUE(source.MayHaveChanged());
    EXPECT_EQ(source.Drives().size(), 1u);

    // A source that looks nowhere never changes.
    SimDriveSource nowhere(std::nullopt, geteuid());
    EXPECT_FALSE(nowhere.MayHaveChanged());
}

// Anyone who can plant entries could aim the updater at files and sockets of
// their choosing, so only a directory of this user that nobody else may
// write is read.
TEST_F(SimDriveSourceTest, TrustsOnlyAPrivateDirectory) {
    // trusted means both one drive read and an empty refusal text; an untrusted case must give no
    // drives and a reason.
    struct Case {
        const char* name;
        std::function<void(const std::string& dir)> prepare;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"private", [](const std::string&) {}, true},
        {"readable by others", [](const std::string& d) { chmod(d.c_str(), 0755); }, true},
        {"group-writable", [](const std::string& d) { chmod(d.c_str(), 0770); }, false},
        {"writable by others", [](const std::string& d) { chmod(d.c_str(), 0703); }, false},
        {"sticky but world-writable", [](const std::string& d) { chmod(d.c_str(), 01777); }, false},
        {"volumes writable by others", [](const std::string& d) { chmod((d + "/volumes").c_str(), 0777); }, false},
    };
    // Every case restores private modes and rewrites E first, so one case's chmod cannot carry
    // into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chmod(m_dir.c_str(), 0700);
        chmod((m_dir + "/volumes").c_str(), 0700);
        AddEntry("E", Ini('E'));
        c.prepare(m_dir);
        // A fresh source per case, so no table or refusal is left over from the previous case.
        SimDriveSource source(m_dir, geteuid());
        EXPECT_EQ(source.Drives().size(), c.trusted ? 1u : 0u);
        EXPECT_EQ(source.Refusal().empty(), c.trusted);
    }
}

TEST_F(SimDriveSourceTest, RefusesADirectoryOfAnotherUserOrALink) {
    AddEntry("E", Ini('E'));
    // Owned by us, but the source runs for another user.
    SimDriveSource foreign(m_dir, geteuid() + 1);
    EXPECT_TRUE(foreign.Drives().empty());
    EXPECT_FALSE(foreign.Refusal().empty());

    const std::string link = m_base + "/link";
    fs::create_directory_symlink(m_dir, link);
    // A link to a valid directory is still refused, because the check inspects the link itself and
    // not its target.
    SimDriveSource viaLink(link, geteuid());
    EXPECT_TRUE(viaLink.Drives().empty());
    EXPECT_FALSE(viaLink.Refusal().empty());
}

TEST_F(SimDriveSourceTest, LooksOnlyWhereTheVariablePoints) {
    AddEntry("E", Ini('E'));
    const char* saved = std::getenv(kfw::simlayout::kDirVariable);
    // The value is copied before unsetenv and setenv, which may invalidate the pointer getenv
    // returned.
    const std::string restore = saved ? saved : "";
    unsetenv(kfw::simlayout::kDirVariable);
    EXPECT_TRUE(SimDriveSource::FromEnvironment().Drives().empty());
    setenv(kfw::simlayout::kDirVariable, m_dir.c_str(), 1);
    EXPECT_EQ(SimDriveSource::FromEnvironment().Drives().size(), 1u);
    setenv(kfw::simlayout::kDirVariable, (m_base + "/missing").c_str(), 1);
    auto missing = SimDriveSource::FromEnvironment();
    EXPECT_TRUE(missing.Drives().empty());
    // A directory that does not exist gives no drives but also no refusal: absence is not a trust
    // failure.
    EXPECT_TRUE(missing.Refusal().empty());
    // Restore the variable so later tests in the process see the environment they started with.
    if (saved)
        setenv(kfw::simlayout::kDirVariable, restore.c_str(), 1);
    else
        unsetenv(kfw::simlayout::kDirVariable);
}

// Every optional field is set so that each key is both written and parsed back.
TEST(SimLayoutTest, VolumeIniRoundTrips) {
    kfw::simlayout::VolumeInfo info;
    info.letter = 'G';
    info.type = kfw::DriveType::Fixed;
    info.usb = {0x2C7D, 0xBEEF};
    info.diskNumber = 7;
    info.capacity = 123456789012ull;
    info.usbDevice = "usb-G";
    const auto parsed = kfw::simlayout::ParseVolumeIni(kfw::simlayout::FormatVolumeIni(info));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->letter, 'G');
    EXPECT_EQ(parsed->type, kfw::DriveType::Fixed);
    EXPECT_EQ(parsed->usb.productId, 0xBEEF);
    EXPECT_EQ(parsed->diskNumber, 7u);
    EXPECT_EQ(parsed->capacity, 123456789012ull);
    EXPECT_EQ(parsed->usbDevice, "usb-G");
}

} // namespace
