/*
 * Turns the recorder simulator's arguments into a RecorderConfig plus a log path, a help flag and
 * error text. Parse starts from the directory chosen by the environment and the config's defaults,
 * then hands each argument to a handler from one of two tables: options that take a value and bare
 * flags. It stops at the first bad argument with error set. Finally it builds one VolumeConfig per
 * drive letter from the collected letter, disk and capacity lists. Small parsers in the anonymous
 * namespace check numbers, opcodes, hex bytes and letters, and return nullopt on anything they
 * refuse.
 */
#include "sim/CommandLine.h"

#include "platform/sim/wire/SimLayout.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

namespace kfw::sim {
namespace {

std::optional<uint64_t> Number(const std::string& text, uint64_t max) {
    // The empty check is needed because strtoull on "" leaves end at a '\0' and would pass as 0;
    // the minus check stops "-1" from wrapping.
    if (text.empty() || text[0] == '-')
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // Base 0 is used, so "0x35", "53" and "065" are all 53; anything above max, e.g. 70000 for
    // --vid, is refused.
    if (errno != 0 || *end != '\0' || v > max)
        return std::nullopt;
    return v;
}

// "12" or "0x12", or "12:0B" for opcode and sub-code; hex is implied.
std::optional<CommandMatch> Command(const std::string& text) {
    // Without a colon, substr(0, npos) below takes the whole text as the opcode.
    const auto colon = text.find(':');
    auto hex = [](const std::string& t) -> std::optional<uint8_t> {
        // rfind(..., 0) == 0 tests for a prefix; after the prefix at most two digits remain, so
        // "1FF" is refused.
        std::string digits = t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0 ? t.substr(2) : t;
        if (digits.empty() || digits.size() > 2)
            return std::nullopt;
        char* end = nullptr;
        const unsigned long v = std::strtoul(digits.c_str(), &end, 16);
        // Trailing non-hex text such as "G1" or "1Z" leaves end short of the string's end.
        if (*end != '\0')
            return std::nullopt;
        return static_cast<uint8_t>(v);
    };
    CommandMatch match;
    const auto op = hex(text.substr(0, colon));
    if (!op)
        return std::nullopt;
    match.opcode = *op;
    // subCode is set only when a colon is present; "E0:" fails because its sub-code part is empty.
    if (colon != std::string::npos) {
        const auto sub = hex(text.substr(colon + 1));
        if (!sub)
            return std::nullopt;
        match.subCode = *sub;
    }
    return match;
}

// Any number of bytes in hex, "" for none; blanks, colons and dashes between
// them are ignored.
std::optional<std::vector<uint8_t>> HexBytes(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ':' && c != '-')
            digits += c;
    // Separators are dropped first, so "0A:0B" and "0a0b" give the same two bytes; "ABC" leaves an
    // odd count and is refused.
    if (digits.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = digits.substr(i, 2);
        // The byte is pushed before end is checked, but a bad pair returns nullopt and the partial
        // vector is discarded.
        out.push_back(static_cast<uint8_t>(std::strtoul(pair.c_str(), &end, 16)));
        if (*end != '\0')
            return std::nullopt;
    }
    return out;
}

std::optional<std::array<uint8_t, 8>> Bytes8(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ':' && c != '-')
            digits += c;
    // Exactly 16 hex digits after separators are removed, e.g. "00:11:22:33:44:55:66:77".
    if (digits.size() != 16)
        return std::nullopt;
    std::array<uint8_t, 8> out{};
    for (size_t i = 0; i < 8; ++i) {
        char* end = nullptr;
        const std::string pair = digits.substr(i * 2, 2);
        out[i] = static_cast<uint8_t>(std::strtoul(pair.c_str(), &end, 16));
        if (*end != '\0')
            return std::nullopt;
    }
    return out;
}

// getline yields no trailing empty part: "E," gives {"E"}, ",E" gives {"", "E"}, and "" gives
// nothing.
std::vector<std::string> SplitComma(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) parts.push_back(part);
    return parts;
}

std::optional<char> Letter(const std::string& text) {
    std::string t = text;
    // "e:" and "E" are both accepted and upper-cased.
    if (t.size() == 2 && t[1] == ':')
        t.resize(1);
    if (t.size() != 1)
        return std::nullopt;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
    // A, B and C are refused, so a volume never takes those letters.
    if (c < 'D' || c > 'Z')
        return std::nullopt;
    return c;
}

} // namespace

std::string CommandLine::Usage() {
    return R"(Usage: kestrel-recorder-sim [options]

Behaves as one recorder with one or two removable volumes, published in a
directory that kestrel-fwup reads when KFW_SIM_DIR names it. Runs until
SIGTERM or SIGINT, then withdraws its volumes. Logs one JSON object per line.
Every wait honours KFW_TIME_SCALE (0.01 makes 1000 ms last 10 ms).

Where:
  --dir PATH              directory to publish in (default: $KFW_SIM_DIR, else
                          $XDG_RUNTIME_DIR/kestrel-sim, else /tmp/kestrel-sim-<uid>)
  --log FILE              write the log to FILE instead of stdout

Identity:
  --drive L[,L]           drive letters of one or two volumes (default E)
  --disk N[,N]            physical disk numbers (default 1,2)
  --capacity B[,B]        capacity of each volume in bytes (default 67108864)
  --type T                removable, fixed, cdrom (default removable)
  --device-id N           device ID answered to E0h 0Bh (default 0x35)
  --vendor TEXT           INQUIRY vendor, 8 characters (default "KESTREL ")
  --product TEXT          INQUIRY product, 16 characters (default "DICTATION REC   ")
  --model TEXT            model name, 8 characters (default "DR-100")
  --version TEXT          firmware version text (default "1.00")
  --second-text TEXT      second text of the version answer (default blanks)
  --new-version TEXT      firmware version after a successful update
  --status HEX            status record, 8 bytes (default 0000000000000000)
  --info12 HEX            answer to E0h 12h, 8 bytes (default zeros)
  --vid N, --pid N        USB vendor and product ID (default 0x2C7D, 0x0101)

Behaviour:
  --gone-after-begin MS|never
                          the volumes go away MS after BeginUpdate (default 500)
  --execute-ms MS         how long ExecuteUpdate takes (default 3000)
  --execute-result R      ok, check-condition or no-answer (default ok);
                          no-answer holds the reply until the command's time-out
  --reconnect-ms MS       time away after a restart, an update or an eject of a
                          product-ID recorder (default 2000)
  --pid-recorder          applies its update folder when ejected, then comes back

Faults:
  --fail-platform K[@OP[:SUB]]
                          the first K commands (with that opcode) fail at the
                          platform level
  --fail-platform-as KIND how those commands fail: os-error, timeout or
                          transport-error (default os-error)
  --check-condition OP[:SUB]
                          CHECK CONDITION for that command (repeatable)
  --raw-answer OP[:SUB]=HEX
                          these bytes instead of the answer's data (a short or
                          garbled answer; repeatable)
  --fail-disk-number K    the first K disk-number queries fail
  --refuse-lock K         the first K volume locks are refused
  --unplug-at-file K      unplugged when the K-th file appears below System/Update
  --hold-mutex MS         holds the interop mutex for MS after start
  --busy MS               refuses volume locks and ejects for MS after start
  --busy-from-lock MS     refuses volume locks and ejects for MS from the first
                          lock request (an updater testing the volume)
  --refuse-eject          refuses every ejection; locks are granted
  --tmpfs                 (root only) each volume's files live on a tmpfs of its
                          capacity, so writes beyond it fail with "disk full"
  --help                  this text

Opcodes and sub-codes are hexadecimal: --check-condition E0:0B.
)";
}

CommandLine CommandLine::Parse(const std::vector<std::string>& arguments) {
    CommandLine result;
    RecorderConfig& c = result.config;
    // A non-empty KFW_SIM_DIR wins over the default; --dir, handled later, overrides both.
    if (const char* dir = std::getenv(simlayout::kDirVariable); dir && *dir)
        c.directory = dir;
    else
        c.directory = simlayout::DefaultDirectory();

    std::vector<uint32_t> disks = {1, 2};
    // front() requires the default config to hold at least one volume; its capacity becomes the
    // default for every volume.
    std::vector<uint64_t> capacities = {c.volumes.front().capacity};
    std::vector<char> letters = {'E'};

    using Handler = std::function<bool(const std::string&)>;
    // The range check happens before the cast, so max must fit the target's type. Handlers keep
    // references to c and to the locals, which stay valid because the tables live only inside
    // Parse.
    auto number = [](auto& target, uint64_t max) {
        return [&target, max](const std::string& v) {
            const auto n = Number(v, max);
            if (n)
                target = static_cast<std::remove_reference_t<decltype(target)>>(*n);
            return n.has_value();
        };
    };
    auto text = [](std::string& target) {
        return [&target](const std::string& v) {
            target = v;
            return true;
        };
    };
    const std::map<std::string, Handler> withValue = {
        {"--dir", text(c.directory)},
        {"--log", text(result.logPath)},
        {"--drive",
         [&](const std::string& v) {
             // The list is replaced, not extended, so a repeated --drive keeps only its last
             // value.
             letters.clear();
             for (const auto& part : SplitComma(v)) {
                 const auto l = Letter(part);
                 if (!l)
                     return false;
                 letters.push_back(*l);
             }
             // One or two letters; --drive "" gives no parts and is refused.
             return !letters.empty() && letters.size() <= 2;
         }},
        {"--disk",
         [&](const std::string& v) {
             disks.clear();
             for (const auto& part : SplitComma(v)) {
                 // Each disk number must fit 32 bits; like --drive, a repeated --disk keeps only
                 // its last list.
                 const auto n = Number(part, 0xFFFFFFFFu);
                 if (!n)
                     return false;
                 disks.push_back(static_cast<uint32_t>(*n));
             }
             return !disks.empty() && disks.size() <= 2;
         }},
        {"--capacity",
         [&](const std::string& v) {
             capacities.clear();
             for (const auto& part : SplitComma(v)) {
                 // Capacities accept the full 64-bit range, in bytes.
                 const auto n = Number(part, UINT64_MAX);
                 if (!n)
                     return false;
                 capacities.push_back(*n);
             }
             return !capacities.empty() && capacities.size() <= 2;
         }},
        {"--type",
         [&](const std::string& v) {
             // Any name DriveTypeFromName knows is accepted here, including ones not listed in
             // Usage.
             const auto t = simlayout::DriveTypeFromName(v);
             if (t)
                 c.type = *t;
             return t.has_value();
         }},
        {"--device-id", number(c.deviceId, 0xFFFFFFFFu)},
        {"--vendor", text(c.vendor)},
        {"--product", text(c.product)},
        {"--model", text(c.model)},
        {"--version", text(c.firmwareVersion)},
        {"--second-text", text(c.secondText)},
        {"--new-version",
         [&](const std::string& v) {
             c.newVersion = v;
             return true;
         }},
        {"--status",
         [&](const std::string& v) {
             const auto b = Bytes8(v);
             if (b)
                 c.statusRecord = *b;
             return b.has_value();
         }},
        {"--info12",
         [&](const std::string& v) {
             const auto b = Bytes8(v);
             if (b)
                 c.info12 = *b;
             return b.has_value();
         }},
        {"--vid", number(c.usb.vendorId, 0xFFFF)},
        {"--pid", number(c.usb.productId, 0xFFFF)},
        {"--gone-after-begin",
         [&](const std::string& v) {
             // "never" clears the optional, so the volumes stay after BeginUpdate.
             if (v == "never") {
                 c.goneAfterBeginMs.reset();
                 return true;
             }
             const auto n = Number(v, 0xFFFFFFFFu);
             if (n)
                 c.goneAfterBeginMs = static_cast<uint32_t>(*n);
             return n.has_value();
         }},
        {"--execute-ms", number(c.executeMs, 0xFFFFFFFFu)},
        {"--execute-result",
         [&](const std::string& v) {
             if (v == "ok")
                 c.executeOutcome = ExecuteOutcome::Success;
             else if (v == "check-condition")
                 c.executeOutcome = ExecuteOutcome::CheckCondition;
             else if (v == "no-answer")
                 c.executeOutcome = ExecuteOutcome::NoAnswer;
             else
                 return false;
             return true;
         }},
        {"--reconnect-ms", number(c.reconnectMs, 0xFFFFFFFFu)},
        {"--fail-platform",
         [&](const std::string& v) {
             const auto at = v.find('@');
             // "3@E0:0B" fails the first three E0 0B commands; a plain "3" leaves
             // platformFailureMatch unset.
             const auto n = Number(v.substr(0, at), 0xFFFFFFFFu);
             if (!n)
                 return false;
             c.platformFailures = static_cast<uint32_t>(*n);
             if (at == std::string::npos)
                 return true;
             // A malformed command after @ fails the argument even though the count has already
             // been stored.
             const auto match = Command(v.substr(at + 1));
             if (match)
                 c.platformFailureMatch = *match;
             return match.has_value();
         }},
        {"--fail-platform-as",
         [&](const std::string& v) {
             if (v == "os-error")
                 c.platformFailureKind = PlatformFailure::OsError;
             else if (v == "timeout")
                 c.platformFailureKind = PlatformFailure::Timeout;
             else if (v == "transport-error")
                 c.platformFailureKind = PlatformFailure::TransportError;
             else
                 return false;
             return true;
         }},
        {"--check-condition",
         [&](const std::string& v) {
             // Repeatable: each occurrence adds one more command to checkConditions.
             const auto match = Command(v);
             if (match)
                 c.checkConditions.push_back(*match);
             return match.has_value();
         }},
        {"--raw-answer",
         [&](const std::string& v) {
             const auto equals = v.find('=');
             // The form is OP[:SUB]=HEX, e.g. "12=0011"; "12=" stores an empty answer.
             if (equals == std::string::npos)
                 return false;
             const auto match = Command(v.substr(0, equals));
             const auto bytes = HexBytes(v.substr(equals + 1));
             if (!match || !bytes)
                 return false;
             c.rawAnswers.push_back(RawAnswer{*match, *bytes});
             return true;
         }},
        {"--fail-disk-number", number(c.diskNumberFailures, 0xFFFFFFFFu)},
        {"--refuse-lock", number(c.lockFailures, 0xFFFFFFFFu)},
        {"--unplug-at-file", number(c.unplugAtFile, 0xFFFFFFFFu)},
        {"--hold-mutex", number(c.holdMutexMs, 0xFFFFFFFFu)},
        {"--busy", number(c.busyMs, 0xFFFFFFFFu)},
        {"--busy-from-lock", number(c.busyFromLockMs, 0xFFFFFFFFu)},
    };
    // Flags take no value; "--help=x" is looked up among the valued options instead and reported
    // as unknown.
    const std::map<std::string, std::function<void()>> flags = {
        {"--help", [&] { result.help = true; }},           {"-h", [&] { result.help = true; }},
        {"--pid-recorder", [&] { c.pidRecorder = true; }}, {"--tmpfs", [&] { c.mountTmpfs = true; }},
        {"--refuse-eject", [&] { c.refuseEject = true; }},
    };

    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> value;
        // Only names starting with "--" are split at '=', so "-h=1" is looked up whole and
        // reported as unknown.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (const auto flag = flags.find(name); flag != flags.end() && !value) {
            flag->second();
            continue;
        }
        const auto option = withValue.find(name);
        if (option == withValue.end()) {
            result.error = "unknown option " + name;
            return result;
        }
        if (!value) {
            if (i + 1 >= arguments.size()) {
                result.error = name + " needs a value";
                return result;
            }
            // The next argument is taken as the value even if it looks like an option: "--log
            // --help" logs to a file named --help.
            value = arguments[++i];
        }
        if (!option->second(*value)) {
            result.error = "bad value for " + name + ": " + *value;
            return result;
        }
    }

    // Volumes are rebuilt from the letters; disks or capacities beyond the letter count are
    // ignored.
    c.volumes.clear();
    for (size_t i = 0; i < letters.size(); ++i) {
        VolumeConfig v;
        v.letter = letters[i];
        // Missing disk numbers continue from the last one given: --drive E,F --disk 5 gives E disk
        // 5 and F disk 6.
        v.diskNumber = i < disks.size() ? disks[i] : disks.back() + static_cast<uint32_t>(i);
        // A single capacity applies to both volumes.
        v.capacity = i < capacities.size() ? capacities[i] : capacities.back();
        c.volumes.push_back(v);
    }
    // The error is set, but the filled config is still returned; callers must check error before
    // using it.
    if (letters.size() == 2 && letters[0] == letters[1])
        result.error = "the two volumes need different letters";
    return result;
}

} // namespace kfw::sim
