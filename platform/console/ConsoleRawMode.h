#pragma once

namespace kfw {

// Single keys from a terminal: while an object lives, the terminal on `fd`
// delivers every key at once, without echo and without turning Ctrl+C into a
// signal (the window reads it as its close command). The terminal's own
// settings come back when the object goes, at exit(), and when a signal ends
// or stops the process; a process that continues after Ctrl+Z gets single
// keys again. One object at a time; on a descriptor that is no terminal it
// does nothing.
class ConsoleRawMode {
public:
    explicit ConsoleRawMode(int fd);
    ~ConsoleRawMode();
    ConsoleRawMode(const ConsoleRawMode&) = delete;
    ConsoleRawMode& operator=(const ConsoleRawMode&) = delete;

    bool Active() const { return m_active; }

private:
    bool m_active = false;
};

} // namespace kfw
