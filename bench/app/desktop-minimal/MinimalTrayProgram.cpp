// The yardstick of the desktop benchmarks: a minimal Qt Widgets program of one window and a tray icon.
// It shows both, hides the window as a program resting in the tray would (only where there is a tray), says "ready" on
// standard output and runs until it is stopped.

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(1320, 850);
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::darkCyan);
    const QIcon icon(pixmap);
    QSystemTrayIcon tray(icon);
    tray.show();
    window.show();
    QTimer::singleShot(0, &window, [&window] {
        // Hidden only where a tray can bring it back, as the desktop program does.
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            window.hide();
        }
        std::puts("ready");
        std::fflush(stdout);
    });
    return application.exec();
}
