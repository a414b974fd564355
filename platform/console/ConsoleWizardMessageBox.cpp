/*
 * Wraps a message box so that, while a window has attached a Waiter, each Show also registers an
 * open Box and waits until Confirm, CloseOpen or Detach marks it closed. All box state sits under
 * m_mutex. A wait on the window's thread runs the Waiter's pump; a wait on any other thread blocks
 * on m_changed, which every close notifies. Show copies the shared Waiter, so it stays usable
 * after Detach.
 */
#include "platform/console/ConsoleWizardMessageBox.h"

#include <algorithm>

namespace kfw {

ConsoleWizardMessageBox::ConsoleWizardMessageBox(IMessageBox& inner) : m_inner(inner) {}

void ConsoleWizardMessageBox::Show(const std::string& caption, const std::string& text, MessageIcon icon) {
    // The text is printed first, even when no window is attached.
    m_inner.Show(caption, text, icon);

    std::unique_lock<std::mutex> lock(m_mutex);
    const std::shared_ptr<const Waiter> waiter = m_waiter;
    if (!waiter)
        return; // nobody to press Enter
    auto box = std::make_shared<Box>();
    m_open.push_back(box);
    // Unlocked before prompt and pump, which may call back into Confirm or HasOpen, and these take
    // m_mutex.
    lock.unlock();
    if (waiter->prompt)
        waiter->prompt();

    // Blocking here would stall the loop that delivers the Enter key, so the window's thread pumps
    // and checks its box between rounds.
    if (std::this_thread::get_id() == waiter->windowThread) {
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                if (box->closed)
                    break;
            }
            waiter->pump();
        }
        lock.lock();
    } else {
        lock.lock();
        m_changed.wait(lock, [&] { return box->closed; });
    }
    // Removes only this box; other boxes, closed or not, stay until their own Show removes them.
    m_open.erase(std::remove(m_open.begin(), m_open.end(), box), m_open.end());
}

bool ConsoleWizardMessageBox::HasOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_open.begin(), m_open.end(), [](const std::shared_ptr<Box>& box) { return !box->closed; });
}

void ConsoleWizardMessageBox::CloseOpen() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool any = false;
        // Marks every box closed, but calls the closed callback once, and only if some box was
        // still open.
        for (const std::shared_ptr<Box>& box : m_open) {
            any = any || !box->closed;
            box->closed = true;
        }
        // Under the lock: the window hears of it before the box's own
        // thread can go on.
        if (any && m_waiter && m_waiter->closed)
            m_waiter->closed();
    }
    m_changed.notify_all();
}

bool ConsoleWizardMessageBox::Confirm() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_open keeps opening order, so this finds the oldest box still waiting.
        const auto open =
            std::find_if(m_open.begin(), m_open.end(), [](const std::shared_ptr<Box>& box) { return !box->closed; });
        if (open == m_open.end())
            return false;
        (*open)->closed = true;
        if (m_waiter && m_waiter->closed)
            m_waiter->closed();
    }
    m_changed.notify_all();
    return true;
}

void ConsoleWizardMessageBox::Attach(Waiter waiter) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiter = std::make_shared<const Waiter>(std::move(waiter));
}

void ConsoleWizardMessageBox::Detach() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Dropped before closing, so later Shows return right after printing, and the CloseOpen
        // below calls no closed callback.
        m_waiter.reset();
    }
    CloseOpen();
}

} // namespace kfw
