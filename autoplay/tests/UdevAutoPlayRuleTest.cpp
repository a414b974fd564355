// The rule the library writes, evaluated against the properties udev gives
// real devices (recorded with `udevadm info`).
#include "autoplay/CQueryCancelAutoplay.h"
#include "autoplay/UdevAutoPlayRule.h"

#include <fnmatch.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Properties = std::map<std::string, std::string>;

// The E: lines of `udevadm info` output.
Properties LoadProperties(const std::string& fixture) {
    // KFW_AUTOPLAY_FIXTURES is a macro naming the fixture folder. A file that cannot be opened
    // records a failure and yields a map holding only ACTION.
    std::ifstream file(std::string(KFW_AUTOPLAY_FIXTURES) + "/udev/" + fixture);
    EXPECT_TRUE(file) << fixture;
    Properties properties;
    std::string line;
    while (std::getline(file, line)) {
        // rfind at position 0 is a prefix test, so only property lines count. For example, "E:
        // ID_VENDOR_ID=2c7d" gives key ID_VENDOR_ID and value 2c7d.
        if (line.rfind("E: ", 0) == 0) {
            const size_t equals = line.find('=');
            properties[line.substr(3, equals - 3)] = line.substr(equals + 1);
        }
    }
    // The recorded output carries no ACTION, so one is added to make the rules see an add event.
    properties["ACTION"] = "add";
    return properties;
}

// The subset of udev's rule language the rule may use: ACTION, SUBSYSTEM and
// ENV{} compared with == and != (shell globs, "|" between alternatives),
// ENV{} assigned with =, GOTO and LABEL. Anything else fails the test, so the
// rule cannot drift into keys this evaluation would ignore.
class RuleEvaluator {
public:
    explicit RuleEvaluator(const std::string& text) {
        std::istringstream lines(text);
        std::string line;
        // Captures: 1 the key name, 3 the ENV property inside braces, 4 the operator, 5 the quoted
        // value, each key ending in a comma or the line's end. "==" is listed before "=" so a
        // comparison is never read as an assignment.
        const std::regex key(R"re(\s*([A-Z_]+)(\{([A-Za-z0-9_]+)\})?(==|!=|=)"([^"]*)"\s*(,|$))re");
        while (std::getline(lines, line)) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            Rule rule;
            auto it = std::sregex_iterator(line.begin(), line.end(), key);
            size_t consumed = 0;
            for (; it != std::sregex_iterator(); ++it) {
                // Each match must start where the previous one ended, and 471 checks that the last
                // one reaches the line's end. Together they mean no character of a rule line is
                // skipped unparsed.
                EXPECT_EQ(static_cast<size_t>(it->position()), consumed) << "unparsed text in: " << line;
                consumed = static_cast<size_t>(it->position() + it->length());
                Key k{(*it)[1], (*it)[3], (*it)[4], (*it)[5]};
                const bool known = k.name == "ACTION" || k.name == "SUBSYSTEM" || k.name == "ENV" || k.name == "GOTO" ||
                                   k.name == "LABEL";
                EXPECT_TRUE(known) << "key the evaluation does not know: " << k.name;
                // GOTO and LABEL must be written with "=".
                if (k.name == "GOTO" || k.name == "LABEL" || (k.name == "ENV" && k.op == "=")) {
                    EXPECT_EQ(k.op, "=") << line;
                }
                rule.keys.push_back(k);
            }
            EXPECT_EQ(consumed, line.size()) << "unparsed text in: " << line;
            m_rules.push_back(rule);
        }
    }

    // The properties after the rules ran on an event with these.
    Properties Run(Properties properties) const {
        // An index loop rather than a range loop, so GOTO can move it.
        for (size_t i = 0; i < m_rules.size(); ++i) {
            const Rule& rule = m_rules[i];
            bool matches = true;
            std::string label;
            for (const Key& k : rule.keys) {
                if (k.name == "LABEL") {
                    label = k.value;
                } else if (k.op == "==" || k.op == "!=") {
                    const std::string actual = Value(properties, k);
                    matches = matches && (Glob(k.value, actual) == (k.op == "=="));
                }
            }
            // A line carrying a LABEL is only a jump target: its assignments are never applied.
            if (!matches || !label.empty()) {
                continue;
            }
            for (const Key& k : rule.keys) {
                if (k.name == "ENV" && k.op == "=") {
                    // Later assignments overwrite earlier ones, so the last rule to set
                    // UDISKS_AUTO decides what Marked sees.
                    properties[k.env] = k.value;
                } else if (k.name == "GOTO") {
                    // i becomes the label's line and the loop's ++i resumes after it. A missing
                    // label yields m_rules.size(), which ends the run.
                    i = Label(k.value);
                }
            }
        }
        return properties;
    }

private:
    struct Key {
        std::string name, env, op, value;
    };
    struct Rule {
        std::vector<Key> keys;
    };

    static std::string Value(const Properties& properties, const Key& k) {
        // ENV{NAME} reads NAME, while ACTION and SUBSYSTEM are read under their own names from the
        // same map.
        const auto found = properties.find(k.name == "ENV" ? k.env : k.name);
        return found == properties.end() ? std::string() : found->second;
    }

    // Splits on "|" and tries each part with fnmatch. For example, "sd*|sr*" matches "sr0" through
    // its second part.
    static bool Glob(const std::string& patterns, const std::string& value) {
        std::stringstream alternatives(patterns);
        std::string pattern;
        while (std::getline(alternatives, pattern, '|')) {
            if (fnmatch(pattern.c_str(), value.c_str(), 0) == 0) {
                return true;
            }
        }
        return false;
    }

    size_t Label(const std::string& name) const {
        for (size_t i = 0; i < m_rules.size(); ++i) {
            for (const Key& k : m_rules[i].keys) {
                if (k.name == "LABEL" && k.value == name) {
                    return i;
                }
            }
        }
        ADD_FAILURE() << "GOTO without its LABEL: " << name;
        return m_rules.size();
    }

    std::vector<Rule> m_rules;
};

// Only UDISKS_AUTO set to exactly "0" counts as a mark.
bool Marked(const Properties& after) {
    const auto found = after.find("UDISKS_AUTO");
    return found != after.end() && found->second == "0";
}

// The expected mark under RecordersOnly and under AllDrives for one recorded device.
struct DeviceCase {
    const char* fixture;
    bool markedForRecorders;
    bool markedForAll;
};

// Lets gtest print the fixture name for a failing parameter.
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.fixture; }

class UdevAutoPlayRuleDevices : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(UdevAutoPlayRuleDevices, MarksExactlyTheDevicesTheModeSuppresses) {
    const DeviceCase& c = GetParam();
    const Properties device = LoadProperties(c.fixture);
    ASSERT_FALSE(device.empty());
    // The fixture must not carry UDISKS_AUTO already, so any mark can only come from the rule.
    ASSERT_EQ(device.count("UDISKS_AUTO"), 0u);

    EXPECT_EQ(Marked(RuleEvaluator(UdevAutoPlayRule::Text(SuppressionMode::RecordersOnly)).Run(device)),
              c.markedForRecorders)
        << "recorders only";
    EXPECT_EQ(Marked(RuleEvaluator(UdevAutoPlayRule::Text(SuppressionMode::AllDrives)).Run(device)), c.markedForAll)
        << "ALL";

    // A remove event must stay unmarked even in the widest mode.
    Properties removal = device;
    removal["ACTION"] = "remove";
    EXPECT_FALSE(Marked(RuleEvaluator(UdevAutoPlayRule::Text(SuppressionMode::AllDrives)).Run(removal)));
}

INSTANTIATE_TEST_SUITE_P(
    Recorded, UdevAutoPlayRuleDevices,
    ::testing::Values(DeviceCase{"recorder-0250-sdb1.txt", true, true}, DeviceCase{"recorder-0000-sdc.txt", true, true},
                      DeviceCase{"stick-sdd1.txt", false, true}, DeviceCase{"dvd-sr0.txt", false, true},
                      DeviceCase{"sata-sda2.txt", false, false}, DeviceCase{"recorder-usb-device.txt", false, false},
                      // Recorded from Debian's udevd 252 in the kernel lane's
                      // guest (tests/kernel/record-udev-properties.py).
                      DeviceCase{"qemu-udevd-252/recorder-0250-sda1.txt", true, true},
                      DeviceCase{"qemu-udevd-252/recorder-0250-sda.txt", true, true},
                      DeviceCase{"qemu-udevd-252/recorder-0000-sda.txt", true, true},
                      DeviceCase{"qemu-udevd-252/stick-0781-5567-sda1.txt", false, true},
                      DeviceCase{"qemu-udevd-252/stick-0781-5567-sda.txt", false, true},
                      DeviceCase{"qemu-udevd-252/recorder-0250-usb-device.txt", false, false},
                      DeviceCase{"qemu-udevd-252/virtio-vdc.txt", false, false}),
    [](const auto& param) {
        // The test name is the path up to its first dot, with every other non-alphanumeric
        // character turned into '_'. For example, "qemu-udevd-252/recorder-0250-sda1.txt" becomes
        // "qemu_udevd_252_recorder_0250_sda1".
        std::string name = param.param.fixture;
        name = name.substr(0, name.find('.'));
        for (char& ch : name) {
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

// The same devices once more after the real udevd ran them through the rule
// (the recorders-only text, put into /run/udev/rules.d in the guest): what it
// marked is exactly what the evaluation above marks.
TEST(UdevAutoPlayRule, RealUdevdMarksWhatTheEvaluationMarks) {
    const RuleEvaluator rule(UdevAutoPlayRule::Text(SuppressionMode::RecordersOnly));
    int marked = 0;
    for (const char* name :
         {"recorder-0250-sda1", "recorder-0250-sda", "recorder-0250-usb-device", "recorder-0000-sda",
          "recorder-0000-usb-device", "stick-0781-5567-sda1", "stick-0781-5567-sda", "stick-0781-5567-usb-device"}) {
        const std::string base = std::string("qemu-udevd-252/") + name;
        // The ".with-rule.txt" file holds the same device's properties after the real udevd
        // applied the rule, and ".txt" holds them without it.
        const bool byUdevd = Marked(LoadProperties(base + ".with-rule.txt"));
        EXPECT_EQ(Marked(rule.Run(LoadProperties(base + ".txt"))), byUdevd) << name;
        marked += byUdevd ? 1 : 0;
    }
    EXPECT_EQ(marked, 3) << "both recorder disks and the partition";
}

TEST(UdevAutoPlayRule, RecorderRuleFollowsTheProductIdTableForEveryProductId) {
    const RuleEvaluator rule(UdevAutoPlayRule::Text(SuppressionMode::RecordersOnly));
    Properties device = LoadProperties("recorder-0250-sdb1.txt");
    int marked = 0;
    // A uint32_t counter can pass 0xFFFF and end the loop; a uint16_t would wrap to 0 and loop
    // forever. "%04x" writes lowercase four-digit hex as in ID_MODEL_ID, for example 0x250 as
    // "0250", and fits the 8-byte buffer with its terminator.
    for (uint32_t productId = 0; productId <= 0xFFFF; ++productId) {
        char text[8];
        std::snprintf(text, sizeof text, "%04x", productId);
        device["ID_MODEL_ID"] = text;
        const bool expected = CQueryCancelAutoplay::IsRecorderProductId(static_cast<uint16_t>(productId));
        // ASSERT stops at the first mismatch instead of reporting up to 65536 failures.
        ASSERT_EQ(Marked(rule.Run(device)), expected) << "product ID " << text;
        marked += expected ? 1 : 0;
    }
    // Pins the table's size at 0x80 plus one IDs, so changing the table also shows up here.
    EXPECT_EQ(marked, 1 + 0x80);

    // The same recorder product ID under another vendor is left alone.
    Properties stick = LoadProperties("stick-sdd1.txt");
    stick["ID_MODEL_ID"] = "0250";
    EXPECT_FALSE(Marked(rule.Run(stick)));
}

TEST(UdevAutoPlayRule, FileNameSortsAfterTheRulesThatGiveUsbIds) {
    // udev reads rule files in the order of their names; the USB IDs come
    // from 60-persistent-storage.rules.
    const std::string name = UdevAutoPlayRule::kFileName;
    // std::string compares lexicographically, so the name must sort after
    // "60-persistent-storage.rules" for udev to read it later.
    EXPECT_GT(name, std::string("60-persistent-storage.rules"));
    EXPECT_TRUE(name.ends_with(".rules"));
}

} // namespace
