#pragma once

// What the user's device-detection settings ask to suppress.
enum class SuppressionMode {
    RecordersOnly = 1, // the maker's recorders
    AllDrives = 2,     // every drive ("ALL")
};
