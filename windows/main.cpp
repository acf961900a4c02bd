// The desktop program: Qt's Japanese translations, the icon, and the main
// window; the forms do the rest.
#include <QApplication>
#include <QIcon>

#include "forms/convert.h"
#include "qt_services.h"
#include "toolkit.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setDesktopFileName(QStringLiteral("vemaru"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/vemaru/vemaru.png")));
  vemaru::installJapaneseTranslations(app);

  vemaru::QtServices services;
  (new vemaru::forms::convert(services))->show();
  return QApplication::exec();
}
