#pragma once
#include "platform/OsVersion.h"

// How far the system's AutoPlay support goes: version 5 systems want the
// object announced as soon as the library is loaded, version 6 and later wait
// for a start call, older ones get nothing.
enum class AutoPlaySystemClass { Older = 0, Version5 = 1, Version6OrLater = 2 };

// The class of a system from its version; a version that could not be read
// (0.0) counts as older.
AutoPlaySystemClass AutoPlaySystemClassOf(const kfw::OsVersion& version);
