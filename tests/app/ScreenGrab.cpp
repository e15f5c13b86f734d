// app_screen_grab OUT.png [WINDOW_ID]: saves a window of the current X display (or
// the whole screen) as a PNG. Used by the Xvfb check to picture the main window.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.png [WINDOW_ID]\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    std::fprintf(stderr, "no screen\n");
    return 1;
  }
  const WId window = argc > 2 ? static_cast<WId>(QString::fromLocal8Bit(argv[2]).toULongLong()) : 0;
  const QPixmap picture = screen->grabWindow(window);
  if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot grab or save\n");
    return 1;
  }
  std::printf("%dx%d\n", picture.width(), picture.height());
  return 0;
}
