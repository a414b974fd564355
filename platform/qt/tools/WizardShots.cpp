// Renders the Qt wizard window's four pages with fixed English texts to PNG
// files, without a display (QT_QPA_PLATFORM=offscreen), for a look at the
// layout:  kfw-wizard-shots <folder of Wizard1/2/3.jpg> <output folder>
#include "platform/fake/ScriptedWizardHandler.h"
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/QtWizardDialog.h"
#include "platform/qt/QtWizardWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Returns an empty vector when the file cannot be opened, so a missing picture does not stop the
// run; that page gets no image bytes.
std::vector<uint8_t> ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// One row per PNG: which page to show, its picture and text, and how Next and Cancel look while
// that page is active. `picture` points at one of main's vectors, which outlive every use.
struct Shot {
    const char* file;
    int page;
    const std::vector<uint8_t>* picture;
    bool hasModelLine;
    const char* comment;
    bool nextShown;
    bool nextEnabled;
    const char* nextCaption;
    const char* cancelCaption;
};

} // namespace

int main(int argc, char** argv) {
    // Exits with 2 for wrong arguments, 1 if any PNG could not be saved, and 0 otherwise.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder of Wizard1/2/3.jpg> <output folder>\n", argv[0]);
        return 2;
    }
    // Offscreen is forced only when neither a platform nor a display is set. It has to happen
    // before QApplication is constructed, because the platform plugin is chosen then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QString pictures = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    // mkpath also creates missing parent folders; if it fails, the failure shows up later as
    // failed saves.
    QDir().mkpath(output);
    const std::vector<uint8_t> first = ReadFile(pictures + QStringLiteral("/Wizard1.jpg"));
    const std::vector<uint8_t> second = ReadFile(pictures + QStringLiteral("/Wizard2.jpg"));
    const std::vector<uint8_t> third = ReadFile(pictures + QStringLiteral("/Wizard3.jpg"));

    // The version and not-update shots both use Wizard2.jpg.
    const Shot shots[] = {
        {"wizard-opening.png", 0, &first, false,
         "Update firmware to version 1.05.\nConnect the DR-40 using the following steps.\n\n"
         "1. Connect the USB cable to the recorder.\n2. Connect the USB cable to the USB port on the computer.\n\n"
         "The display will automatically change once the DR-40 connection is detected.",
         false, false, "&Next", "Cancel"},
        {"wizard-version.png", 1, &second, true,
         "The DR-40 connection is detected. \n\nCurrent firmware version\t\t1.00\n New Firmware version\t\t1.05\n\n"
         "The firmware will be updated.\n\n If it is OK, press the [Start] button.",
         true, true, "&Start", "Cancel"},
        {"wizard-not-update.png", 2, &second, true,
         "The DR-40 connection is detected. \n\nCurrent firmware version\t\t1.05\n New Firmware version\t\t1.05\n\n"
         "Firmware update is not required.",
         false, false, "&Next", "&Finish"},
        {"wizard-update-end.png", 3, &third, true,
         "The firmware has been successfully updated to version 1.05.\n\nPlease disconnect the DR-40 from your "
         "computer.",
         false, false, "&Next", "&Finish"},
    };

    kfw::QtMessageBox messages;
    kfw::QtWizardWindow window(nullptr, messages);
    kfw::ScriptedWizardHandler handler;
    int failures = 0;
    // The window reports its calls to the handler as strings. "InitDialog" fills all four pages
    // once, "SetActive N" sets the buttons for page N, and anything else is ignored.
    handler.hook = [&](const std::string& call) {
        if (call == "InitDialog") {
            window.SetCaption("Kestrel Firmware Update");
            window.HideBackButton();
            for (const Shot& shot : shots) {
                kfw::WizardPageView view;
                view.hasModelLine = shot.hasModelLine;
                view.modelLine = "Model: DR-40";
                view.comment = shot.comment;
                view.picture = shot.picture;
                view.pictureWidth = 400;
                view.pictureHeight = 232;
                // Centres the 400-pixel picture; a page 600 wide gives pictureX = 100.
                view.pictureX = (window.PageWidth() - 400) / 2;
                window.ShowPage(shot.page, view);
            }
            return;
        }
        // rfind starting at position 0 only tests the prefix.
        if (call.rfind("SetActive ", 0) != 0)
            return;
        // substr(10) skips the ten characters of "SetActive ". The number left indexes `shots`
        // directly, which works because each shot's page equals its index.
        const Shot& shot = shots[std::stoi(call.substr(10))];
        window.ShowButton(kfw::WizardButton::Next, shot.nextShown);
        window.EnableButton(kfw::WizardButton::Next, shot.nextEnabled);
        window.SetButtonCaption(kfw::WizardButton::Next, shot.nextCaption);
        window.SetButtonCaption(kfw::WizardButton::Cancel, shot.cancelCaption);
        // When Next is hidden, focus goes to Cancel.
        window.SetFocusButton(shot.nextShown ? kfw::WizardButton::Next : kfw::WizardButton::Cancel);
    };
    // The zero-delay timer fires from inside the event loop that DoModal runs.
    QTimer::singleShot(0, [&] {
        for (const Shot& shot : shots) {
            window.SetActivePage(shot.page);
            // Lets the page switch and the button changes paint before grab captures the dialog.
            QCoreApplication::processEvents();
            const QString path = output + QLatin1Char('/') + QLatin1String(shot.file);
            if (!window.dialog()->grab().save(path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                ++failures;
            }
        }
        // Closing after the last shot ends DoModal, so main can return its result.
        window.PostClose();
    });
    window.DoModal(handler);
    return failures == 0 ? 0 : 1;
}
