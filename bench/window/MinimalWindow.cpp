// The yardstick of the window's start-up: the smallest Qt program that maps a
// top-level window of the main window's size and caption.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Vela Manager V 0.3"));
  window.setFixedSize(591, 338);
  window.show();
  return QApplication::exec();
}
