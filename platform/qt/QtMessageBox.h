#pragma once
#include "platform/IMessageBox.h"

#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <vector>

class QMessageBox;

namespace kfw {

// Modal message box with an OK button, the error icon when asked for, and
// the caption given (the application's name). Boxes are shown on the
// application's thread whoever asks; the ones open can be seen and closed
// from any thread (the wizard closes its disconnect notice when the recorder
// comes back).
class QtMessageBox : public IMessageBox {
public:
    void Show(const std::string& caption, const std::string& text, MessageIcon icon) override;

    // Any thread: whether a box of this object is open or about to open.
    bool HasOpen() const { return m_open.load() > 0; }
    // Any thread: the open boxes end as if OK had been pressed. From another
    // thread than the application's this is queued, so HasOpen may stay true
    // for a moment.
    void CloseOpen();

private:
    std::atomic<int> m_open{0};
    std::atomic<uint64_t> m_closeRequests{0};
    // Threads other than the application's wait here for their box.
    std::mutex m_waitMutex;
    std::condition_variable m_waitEnded;
    // The application's thread only.
    std::vector<QPointer<QMessageBox>> m_boxes;
};

} // namespace kfw
