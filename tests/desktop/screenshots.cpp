// Draws the four windows and two message boxes into PNG files, for the README:
//   xvfb-run -s "-screen 0 1280x1024x24" vemaru_screenshots docs/screenshots
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>

#include "forms/convert.h"
#include "forms/options.h"
#include "forms/refine.h"
#include "forms/version.h"
#include "recording_services.h"
#include "toolkit/qt_services.h"
#include "toolkit/toolkit.h"

namespace {

// The folders the pictures show, as each platform writes them.
#ifdef _WIN32
#define VEMARU_SOURCES "C:\\Users\\user\\oasys\\"
#define VEMARU_CSVS "C:\\Users\\user\\csv\\"
#define VEMARU_OFFICE "C:\\Program Files\\Microsoft Office\\"
#else
#define VEMARU_SOURCES "/home/user/oasys/"
#define VEMARU_CSVS "/home/user/csv/"
#define VEMARU_OFFICE "/opt/office/"
#endif

bool save(QWidget* window, const QString& file) {
  window->repaint();
  QApplication::processEvents();
  return window->grab().save(file);
}

template <class Control>
Control* child(const QObject* form, const char* name) {
  return form->findChild<Control*>(QString::fromLatin1(name));
}

template <class Form>
Form* topLevel() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<Form*>(widget); form && form->isVisible()) return form;
  return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  vemaru::installJapaneseTranslations(app);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(out);

  QTemporaryDir folder;
  {
    std::ofstream ini(QDir(folder.path()).filePath("vemaru.ini").toStdString(), std::ios::binary);
    ini << "ONELINE=0\r\nSRCPATH=" VEMARU_SOURCES "\r\nDESTPATH=" VEMARU_CSVS
           "\r\n"
           "DELSRC=0\r\nBOOTEXCEL=1\r\nEXCELPATH=" VEMARU_OFFICE "\r\n";
  }
  vemaru::testing::RecordingServices services;
  services.folder = folder.path().toStdString();
  vemaru::forms::Program program;
  program.openMainWindow = [&] { (new vemaru::forms::convert(program, services))->show(); };

  auto* mainWindow = new vemaru::forms::convert(program, services);
  mainWindow->show();
  child<vemaru::TextBox>(mainWindow, "Src")->setText(QStringLiteral(VEMARU_SOURCES "meibo.txt"));
  child<vemaru::TextBox>(mainWindow, "Dest")->setText(QStringLiteral(VEMARU_CSVS "meibo.csv"));
  bool ok = save(mainWindow, out + "/convert.png");

  child<QAction>(mainWindow, "mnuopt")->trigger();
  auto* dialog = topLevel<vemaru::forms::options>();
  ok = ok && dialog && save(dialog, out + "/options.png");
  child<vemaru::SSCommand>(dialog, "refSrc")->click();
  auto* browser = topLevel<vemaru::forms::refine>();
  ok = ok && browser &&
       child<vemaru::DirListBox>(browser, "Dir1")->setPath(QStringLiteral("/usr/share"));
  child<vemaru::DirListBox>(browser, "Dir1")->setFocus();
  ok = ok && save(browser, out + "/refine.png");
  browser->close();
  dialog->close();

  child<QAction>(mainWindow, "mnuver")->trigger();
  auto* about = topLevel<vemaru::forms::version>();
  ok = ok && about && save(about, out + "/version.png");

  // Shows a message box through the program's own services and saves it as file.
  vemaru::QtServices real;
  auto message = [&](const std::string& text, vemaru::MessageStyle style, const std::string& title,
                     const QString& file) {
    QTimer::singleShot(200, [&, file] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      ok = ok && save(box, out + file);
      box->reject();
    });
    real.message_box(text, style, title);
  };
  message("変換先データファイル (" VEMARU_CSVS
          "meibo.csv) はすでに存在しています.\r\n"
          "上書きしてよろしいですか.",
          vemaru::MessageStyle::question, "変換先データファイル", "/message.png");
  message("OASYSの罫線表が見つかりませんでした.\r\n罫線の種類を問わずに読み直しますか.",
          vemaru::MessageStyle::question, "変換元データファイル", "/grid-question.png");
  return ok ? 0 : 1;
}
