// The desktop program: Qt's Japanese translations, the icon, the program's
// settings record and the main window; the forms do the rest.
#include <QApplication>
#include <QIcon>

#include "forms/convert.h"
#include "forms/program.h"
#include "toolkit/qt_services.h"
#include "toolkit/toolkit.h"
#include "vemaru/process.h"

int main(int argc, char* argv[]) {
  // Before any file is opened: no file may take the number of a closed
  // standard descriptor, and an interrupt leaves no temporary file behind.
  vemaru::prepare_process();
  QApplication app(argc, argv);
  QApplication::setDesktopFileName(QStringLiteral("vemaru"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/vemaru/vemaru.png")));
  vemaru::installJapaneseTranslations(app);

  vemaru::QtServices services;
  vemaru::forms::Program program;
  program.openMainWindow = [&] { (new vemaru::forms::convert(program, services))->show(); };
  program.openMainWindow();
  return QApplication::exec();
}
