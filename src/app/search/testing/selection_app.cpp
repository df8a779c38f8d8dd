// A test application for the accessibility bus: a window with a text field
// holding the text given as argument, all of it selected and focused.
// Prints "ready" once shown; runs until it is ended.
#include <QApplication>
#include <QTextEdit>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTextEdit edit;
  edit.setPlainText(argc > 1 ? QString::fromUtf8(argv[1]) : QString());
  edit.selectAll();
  edit.resize(400, 200);
  edit.show();
  edit.activateWindow();
  edit.setFocus();
  QTimer::singleShot(500, [] {
    std::puts("ready");
    std::fflush(stdout);
  });
  return app.exec();
}
