#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kfw {

// A call sent to a window's thread from another, shared by the sender and
// the loop: the sender waits until the loop ran it or let it go (the loop
// ended before getting to it), so that no worker hangs on a closed window.
class SentCall {
public:
    // `call` stays the sender's; it outlives the wait.
    explicit SentCall(const std::function<void()>& call) : m_call(call) {}
    SentCall(const SentCall&) = delete;
    SentCall& operator=(const SentCall&) = delete;

    // On the window's thread: runs the call, then lets the sender return.
    void Run();
    // Lets the sender return without the call.
    void Release();
    // In the sender: until Run or Release.
    void Wait();

private:
    const std::function<void()>& m_call;
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
};

} // namespace kfw
