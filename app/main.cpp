/*
 * Runs the application's start-up with the real Linux adapters and a CInitOnlyControllerFactory,
 * and returns its exit code.
 */
#include "app/CFwUpBaseApp.h"
#include "app/CInitOnlyControllerFactory.h"
#include "app/LinuxPlatform.h"

int main(int argc, char* argv[])
{
    std::unique_ptr<kfw::LinuxPlatform> platform = kfw::MakeLinuxPlatform(argc > 0 && argv[0] ? argv[0] : "");
    CInitOnlyControllerFactory controllers;
    CFwUpBaseApp app(platform->Get(), controllers);
    return app.Run(argc, argv);
}
