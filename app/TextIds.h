/*
 * Names the glossary text numbers that the controllers fetch at start. The tests expect each text
 * slot to hold the glossary's answer for one of these numbers; with English as the user's
 * language, for example, the title reads "ENU:10000".
 */
#pragma once
#include <cstdint>

// Glossary text numbers the controllers load at start.
namespace TextId {
inline constexpr uint16_t kTitle = 10000;
// The page texts come in three families: firmware (11001, 11002, 11005), contents (11031 to 11033)
// and product id (11050 to 11052). The first package entry picks which family the connect-guide,
// confirm and completed pages show.
inline constexpr uint16_t kConnectGuideFirmware = 11001;
inline constexpr uint16_t kConfirmFirmware = 11002;
inline constexpr uint16_t kNotRequired = 11003;
inline constexpr uint16_t kCompletedFirmware = 11005;
inline constexpr uint16_t kModelLine = 11010;
inline constexpr uint16_t kStartButton = 11011;
inline constexpr uint16_t kNextButton = 11012;
inline constexpr uint16_t kCancelButton = 11013;
inline constexpr uint16_t kFinishButton = 11014;
inline constexpr uint16_t kRecorderName = 11015;
inline constexpr uint16_t kContentsName = 11030;
inline constexpr uint16_t kConnectGuideContents = 11031;
inline constexpr uint16_t kConfirmContents = 11032;
inline constexpr uint16_t kCompletedContents = 11033;
inline constexpr uint16_t kConnectGuidePid = 11050;
inline constexpr uint16_t kConfirmPid = 11051;
inline constexpr uint16_t kCompletedPid = 11052;
inline constexpr uint16_t kFixedModelLine = 11053;
inline constexpr uint16_t kProgressUpdating = 12002;
inline constexpr uint16_t kProgressPrepare = 12004;
inline constexpr uint16_t kProgressDone = 12005;
inline constexpr uint16_t kMsgNotAdmin = 13001;
inline constexpr uint16_t kMsgDisconnected = 13002;
inline constexpr uint16_t kMsgOsUnsupported = 13006;
inline constexpr uint16_t kMsgBusy = 13015;
inline constexpr uint16_t kMsgCannotStart = 13016;
inline constexpr uint16_t kMsgUpdateFailed = 13017;
inline constexpr uint16_t kMsgNoSpace = 13018;
} // namespace TextId
