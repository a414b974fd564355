#pragma once
#include <functional>

namespace kfw {
struct Platform;
}

// The whole program on this machine: the real adapters, the views chosen by
// the environment, the controllers, and the application's run. `adjust` may
// replace ports before anything uses them (test builds of the program swap
// the package this way). Returns the process exit code.
int RunUpdater(int argc, char* argv[], const std::function<void(kfw::Platform&)>& adjust = {});
