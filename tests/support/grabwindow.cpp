// trimbo_grabwindow <window id> <file.png>: saves an X11 window's contents,
// for the screenshot script (Debian ships no small X11-to-PNG tool).
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: trimbo_grabwindow <window id> <file.png>\n", stderr);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    bool ok = false;
    const auto window = QByteArray(argv[1]).toULongLong(&ok, 0);
    auto* const screen = QGuiApplication::primaryScreen();
    if (!ok || screen == nullptr)
        return 1;
    const QPixmap shot = screen->grabWindow(static_cast<WId>(window));
    return !shot.isNull() && shot.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
