#pragma once
#include "platform/IProgressView.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kfw {

// The progress window as text on a file descriptor (stderr in practice).
// On a terminal one line is redrawn in place: status, bar, percent, and a
// spinner while the bar is busy. Into a pipe or a file it writes plain lines:
// one per status text and one per 10 % step of the bar.
class ConsoleProgressView : public IProgressView {
public:
    struct Options {
        int outputFd = 2;
        // Redraw in place; by default when outputFd is a terminal.
        int terminal = -1; // -1: ask the descriptor, 0: no, 1: yes
        // An error waits for a line on this descriptor (Enter); -1: it does not wait.
        int confirmFd = -1;
        // Columns of the bar on a terminal.
        int barWidth = 30;
        // Spinner frame time while the bar is busy on a terminal.
        int spinnerIntervalMs = 100;
    };

    ConsoleProgressView();
    explicit ConsoleProgressView(const Options& options);
    ~ConsoleProgressView() override;

    bool Create() override;
    void SetCaption(const std::string& caption) override;
    void MakeTopmost(bool centreAndShow) override;
    void Show() override;
    void SetStatusText(const std::string& text) override;
    void SetPercentText(const std::string& text) override;
    void SetBarPosition(int percent) override;
    void SetMarquee(bool on) override;
    void ShowError(const std::string& caption, const std::string& text) override;
    void Destroy() override;

    bool IsTerminal() const { return m_bTerminal; }

private:
    void Redraw();  // terminal: the status line, in place
    void EndLine(); // terminal: leave the status line behind
    void Write(const std::string& text);
    void StartSpinner();
    void StopSpinner();
    std::string StatusLine() const;

    Options m_options;
    bool m_bTerminal = false;
    bool m_bCreated = false;
    bool m_bShown = false;
    std::string m_strCaption;
    std::string m_strStatus;
    std::string m_strPercent;
    int m_nPosition = 0;
    bool m_bMarquee = false;
    // Plain output: what was last printed.
    std::string m_strPrintedStatus;
    int m_nPrintedStep = -1;
    bool m_bLineOpen = false;

    // The spinner's thread redraws the line while the bar is busy.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_spinner;
    bool m_bSpinnerStop = false;
    unsigned m_nSpinnerFrame = 0;
};

} // namespace kfw
