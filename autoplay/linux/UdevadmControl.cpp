/*
 * Runs `udevadm control --reload` as a child process with its standard streams sent to /dev/null.
 * It waits for the child and reports success only when the child exits normally with status 0.
 */
#include "autoplay/linux/UdevadmControl.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

UdevadmControl::UdevadmControl(std::string program) : m_program(std::move(program)) {}

bool UdevadmControl::ReloadRules() {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return false;
    }
    // The updater's own terminal is not the place for udevadm's complaints.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string control = "control";
    std::string reload = "--reload";
    // posix_spawn takes non-const argument strings, hence the local copies; argv[0] is the program
    // name as given.
    char* argv[] = {m_program.data(), control.data(), reload.data(), nullptr};
    pid_t child = 0;
    // posix_spawnp searches PATH when the program name has no slash.
    const int spawned = posix_spawnp(&child, m_program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    // waitpid is repeated when a signal interrupts it, and any other error gives false. A child
    // ended by a signal fails the WIFEXITED check below.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
