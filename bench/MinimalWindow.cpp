// The reference for the window's start: the least a Qt 6 Widgets program does to map a window,
// built with this build's compiler and Qt.

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Minimal Qt window"));
  window.resize(1024, 540);
  window.show();
  return QApplication::exec();
}
