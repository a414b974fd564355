// Draws the three wizard pictures of the shipped package (400 x 232 JPEG):
// the recorder, the recorder with its USB cable, and the recorder connected
// to a PC. Usage: draw_wizard_pictures <output folder>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <cstdio>

namespace {

// The size of all three pictures in pixels; every position below is placed for it.
constexpr int kWidth = 400;
constexpr int kHeight = 232;

// The sky gradient fills the whole picture. The desk then covers y 184 to the bottom, 48 pixels,
// with a darker line along its edge.
void DrawBackground(QPainter& p) {
    QLinearGradient sky(0, 0, 0, kHeight);
    sky.setColorAt(0.0, QColor(250, 252, 255));
    sky.setColorAt(1.0, QColor(214, 226, 240));
    p.fillRect(0, 0, kWidth, kHeight, sky);
    // A desk edge gives the objects something to stand on.
    QLinearGradient desk(0, 180, 0, kHeight);
    desk.setColorAt(0.0, QColor(196, 180, 160));
    desk.setColorAt(1.0, QColor(150, 130, 110));
    p.fillRect(0, 184, kWidth, kHeight - 184, desk);
    p.setPen(QPen(QColor(120, 100, 85), 1));
    p.drawLine(0, 184, kWidth, 184);
}

// The radius is half the width, so in a flat ellipse the fade reaches zero only at the left and
// right. For the recorder's 84 x 18 shadow, the top edge lies 9 of 42 units out and keeps about 71
// of the 90 alpha.
void DrawShadow(QPainter& p, QRectF area) {
    QRadialGradient shadow(area.center(), area.width() / 2);
    shadow.setColorAt(0.0, QColor(0, 0, 0, 90));
    shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(area);
}

// A hand-held dictation recorder standing upright; `origin` is its top left.
void DrawRecorder(QPainter& p, QPointF origin, double scale) {
    // save and restore keep the translation and scale from leaking to the caller; below, all
    // coordinates are in the recorder's own 64 x 160 frame.
    p.save();
    p.translate(origin);
    p.scale(scale, scale);

    // The shadow spans y 150 to 168, under the foot of the body, which ends at 160.
    DrawShadow(p, QRectF(-10, 150, 84, 18));

    QLinearGradient body(0, 0, 64, 0);
    body.setColorAt(0.0, QColor(70, 74, 82));
    body.setColorAt(0.45, QColor(120, 126, 138));
    body.setColorAt(1.0, QColor(52, 55, 62));
    p.setPen(QPen(QColor(30, 32, 36), 1.5));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(0, 0, 64, 160), 14, 14);

    // Microphone grille.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(25, 25, 28));
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 5; ++col) p.drawEllipse(QPointF(16 + col * 8, 10 + row * 6), 1.6, 1.6);

    // Display.
    QLinearGradient lcd(0, 30, 0, 66);
    lcd.setColorAt(0.0, QColor(170, 205, 160));
    lcd.setColorAt(1.0, QColor(120, 160, 115));
    p.setPen(QPen(QColor(20, 20, 20), 2));
    p.setBrush(lcd);
    p.drawRoundedRect(QRectF(9, 30, 46, 36), 3, 3);
    p.setPen(QPen(QColor(40, 60, 40), 1.5));
    p.drawLine(QPointF(14, 40), QPointF(40, 40));
    p.drawLine(QPointF(14, 48), QPointF(48, 48));
    p.drawLine(QPointF(14, 56), QPointF(32, 56));

    // Record button and the four navigation buttons.
    p.setPen(QPen(QColor(30, 30, 30), 1));
    p.setBrush(QColor(200, 40, 40));
    p.drawEllipse(QPointF(32, 84), 7, 7);
    p.setBrush(QColor(45, 48, 54));
    p.drawRoundedRect(QRectF(12, 98, 18, 10), 3, 3);
    p.drawRoundedRect(QRectF(34, 98, 18, 10), 3, 3);
    p.drawRoundedRect(QRectF(12, 112, 18, 10), 3, 3);
    p.drawRoundedRect(QRectF(34, 112, 18, 10), 3, 3);

    // Slide switch on the right side.
    p.setBrush(QColor(90, 95, 105));
    // The switch spans x 58 to 68, so it stands 4 units out past the body's right edge at 64.
    p.drawRoundedRect(QRectF(58, 70, 10, 40), 3, 3);
    p.setBrush(QColor(210, 210, 215));
    p.drawRoundedRect(QRectF(59, 78, 8, 12), 2, 2);

    // Loudspeaker slots and the USB socket at the foot.
    p.setPen(QPen(QColor(28, 28, 30), 2));
    for (int i = 0; i < 4; ++i) p.drawLine(QPointF(20, 132 + i * 4), QPointF(44, 132 + i * 4));
    p.setPen(QPen(QColor(20, 20, 20), 1));
    p.setBrush(QColor(15, 15, 15));
    // The socket is centred at x 32 (25 + 14/2) just above the foot at 160; main places the
    // cable's start from these two values.
    p.drawRoundedRect(QRectF(25, 154, 14, 5), 1.5, 1.5);
    p.restore();
}

// A USB cable from `from` to `to` with a small plug at `from` and a
// full-size plug at `to`.
void DrawCable(QPainter& p, QPointF from, QPointF to, QPointF bend1, QPointF bend2) {
    QPainterPath cable(from);
    cable.cubicTo(bend1, bend2, to);
    p.setBrush(Qt::NoBrush);
    // The same path is stroked twice, 6 wide and dark, then 2 wide and lighter, giving an outlined
    // cable with a highlight.
    p.setPen(QPen(QColor(30, 30, 34), 6, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(cable);
    p.setPen(QPen(QColor(95, 98, 108), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(cable);

    p.setPen(QPen(QColor(20, 20, 20), 1));
    p.setBrush(QColor(50, 52, 58));
    p.drawRoundedRect(QRectF(from.x() - 6, from.y() - 4, 12, 14), 2, 2);
    QLinearGradient metal(to.x() - 8, 0, to.x() + 8, 0);
    metal.setColorAt(0.0, QColor(170, 175, 185));
    metal.setColorAt(0.5, QColor(235, 238, 242));
    metal.setColorAt(1.0, QColor(150, 155, 165));
    p.setBrush(QColor(50, 52, 58));
    // The large plug's housing runs from 4 above `to` down to to.y + 18, and its metal shell hangs
    // below it to to.y + 32.
    p.drawRoundedRect(QRectF(to.x() - 9, to.y() - 4, 18, 22), 3, 3);
    p.setBrush(metal);
    p.drawRect(QRectF(to.x() - 7, to.y() + 18, 14, 14));
    p.setBrush(QColor(40, 40, 40));
    p.drawRect(QRectF(to.x() - 4, to.y() + 22, 3, 3));
    p.drawRect(QRectF(to.x() + 1, to.y() + 22, 3, 3));
}

// Monitor, keyboard and tower; returns the point of the tower's USB socket.
QPointF DrawComputer(QPainter& p, QPointF origin) {
    p.save();
    p.translate(origin);
    DrawShadow(p, QRectF(-10, 150, 250, 24));

    QLinearGradient frame(0, 0, 0, 110);
    frame.setColorAt(0.0, QColor(60, 62, 70));
    frame.setColorAt(1.0, QColor(35, 36, 42));
    p.setPen(QPen(QColor(20, 20, 24), 1.5));
    p.setBrush(frame);
    p.drawRoundedRect(QRectF(0, 0, 160, 110), 6, 6);
    QLinearGradient screen(0, 8, 150, 100);
    screen.setColorAt(0.0, QColor(70, 130, 200));
    screen.setColorAt(1.0, QColor(20, 60, 130));
    p.setBrush(screen);
    p.drawRect(QRectF(8, 8, 144, 90));
    // A window with a progress bar on the screen.
    p.setBrush(QColor(235, 238, 244));
    p.drawRect(QRectF(34, 30, 92, 46));
    p.setBrush(QColor(60, 150, 80));
    p.drawRect(QRectF(42, 56, 52, 8));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(42, 56, 76, 8));
    p.setBrush(QColor(60, 62, 70));
    p.drawRect(QRectF(70, 110, 20, 26));
    p.drawRoundedRect(QRectF(46, 134, 68, 8), 3, 3);

    // Keyboard.
    p.setBrush(QColor(215, 218, 224));
    p.drawRoundedRect(QRectF(10, 148, 140, 16), 3, 3);
    p.setPen(QPen(QColor(160, 164, 172), 1));
    for (int i = 1; i < 14; ++i) p.drawLine(QPointF(10 + i * 10, 150), QPointF(10 + i * 10, 162));

    // Tower.
    QLinearGradient tower(176, 0, 236, 0);
    tower.setColorAt(0.0, QColor(200, 204, 212));
    tower.setColorAt(1.0, QColor(150, 154, 164));
    p.setPen(QPen(QColor(80, 84, 92), 1.5));
    p.setBrush(tower);
    p.drawRoundedRect(QRectF(176, 20, 60, 146), 4, 4);
    p.setBrush(QColor(90, 94, 102));
    p.drawRect(QRectF(186, 34, 40, 8));
    p.drawRect(QRectF(186, 48, 40, 8));
    p.setBrush(QColor(60, 200, 90));
    p.drawEllipse(QPointF(206, 72), 3, 3);
    p.setBrush(QColor(30, 30, 30));
    // The upper port spans y 96 to 102, centred at (206, 99), the point returned below.
    p.drawRect(QRectF(198, 96, 16, 6));
    p.drawRect(QRectF(198, 108, 16, 6));
    p.restore();
    // restore undid the translation, so the socket at (206, 99) in the computer's frame is moved
    // by origin into picture coordinates.
    return origin + QPointF(206, 99);
}

bool Save(const QImage& image, const QString& path) {
    // Saved as JPEG at quality 92; a failure is reported but the caller carries on.
    if (!image.save(path, "JPEG", 92)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);

    QImage recorder(kWidth, kHeight, QImage::Format_RGB32);
    {
        QPainter p(&recorder);
        p.setRenderHint(QPainter::Antialiasing);
        DrawBackground(p);
        // At scale 1.05 the 160-unit body is 168 tall, so from y 12 its foot is at 180, just above
        // the desk line at 184.
        DrawRecorder(p, QPointF(160, 12), 1.05);
    }

    QImage cable(kWidth, kHeight, QImage::Format_RGB32);
    {
        QPainter p(&cable);
        p.setRenderHint(QPainter::Antialiasing);
        DrawBackground(p);
        // At scale 1 and x 90 the socket's centre is at x 122 (90 + 32), where the cable starts.
        DrawRecorder(p, QPointF(90, 10), 1.0);
        // Both control points at y 230 make the cable sag to the bottom edge before it rises to
        // the plug at (300, 60).
        DrawCable(p, QPointF(122, 172), QPointF(300, 60), QPointF(122, 230), QPointF(300, 230));
    }

    QImage computer(kWidth, kHeight, QImage::Format_RGB32);
    {
        QPainter p(&computer);
        p.setRenderHint(QPainter::Antialiasing);
        DrawBackground(p);
        // The computer is drawn first so that the cable drawn afterwards lies on top of it.
        const QPointF socket = DrawComputer(p, QPointF(150, 20));
        DrawRecorder(p, QPointF(40, 40), 0.85);
        // The cable leaves the recorder's foot and ends in the tower's socket.
        const QPointF foot(40 + 32 * 0.85, 40 + 160 * 0.85);
        // The socket is at (356, 119), so the plug's top is put 32 above it at 87 and its metal
        // shell ends exactly in the socket.
        DrawCable(p, foot, socket - QPointF(0, 32), foot + QPointF(0, 60), socket + QPointF(-90, 40));
    }

    bool ok = Save(recorder, folder + "/Wizard1.jpg");
    // Save comes before "&& ok", so every picture is written even after one fails, and any failure
    // makes the exit code 1.
    ok = Save(cable, folder + "/Wizard2.jpg") && ok;
    ok = Save(computer, folder + "/Wizard3.jpg") && ok;
    return ok ? 0 : 1;
}
