// Draws the four windows, two message boxes and, on Windows, the system's
// file dialog of the destination into PNG files, for the README:
//   xvfb-run -s "-screen 0 1280x1024x24" vemaru_screenshots docs/screenshots
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>
#include <functional>
#include <memory>

#include "forms/convert.h"
#include "forms/options.h"
#include "forms/refine.h"
#include "forms/version.h"
#include "recording_services.h"
#include "toolkit/qt_services.h"
#include "toolkit/toolkit.h"

#ifdef _WIN32
#include <windows.h>
#endif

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

#ifdef _WIN32
// The file dialog of the destination with its list of file types open and
// the workbook chosen, saved as file once it shows. It is the system's own,
// drawn outside Qt: it is found by its caption and taken from the screen.
void saveFileDialog(const QString& title, const QString& file, bool& ok) {
  auto tries = std::make_shared<int>(0);
  auto look = std::make_shared<std::function<void()>>();
  *look = [=, &ok] {
    const HWND dialog = ::FindWindowW(nullptr, reinterpret_cast<const wchar_t*>(title.utf16()));
    // The combo box of file types is the one with three entries, the last
    // of them the workbook.
    HWND types = nullptr;
    for (HWND child = nullptr;
         dialog && (child = ::FindWindowExW(dialog, child, L"ComboBox", nullptr)) != nullptr;)
      if (::SendMessageW(child, CB_GETCOUNT, 0, 0) == 3) types = child;
    if (!types) {
      if (++*tries < 100)
        QTimer::singleShot(100, *look);
      else
        ok = false;
      return;
    }
    ::SendMessageW(types, CB_SETCURSEL, 2, 0);
    ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(types), CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(types));
    // The list is as wide as its longest entry: the box takes that width, out
    // of the file name field beside it, so that the open list stays inside
    // the dialog.
    RECT box{};
    ::GetWindowRect(types, &box);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&box), 2);
    const int wide = static_cast<int>(::SendMessageW(types, CB_GETDROPPEDWIDTH, 0, 0));
    const int grow = wide - (box.right - box.left);
    if (grow > 0) {
      for (HWND field = nullptr;
           (field = ::FindWindowExW(dialog, field, L"Edit", nullptr)) != nullptr;) {
        RECT place{};
        ::GetWindowRect(field, &place);
        ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
        if (place.right > box.left || place.bottom < box.top || place.top > box.bottom) continue;
        ::MoveWindow(field, place.left, place.top, place.right - place.left - grow,
                     place.bottom - place.top, TRUE);
      }
      ::MoveWindow(types, box.left - grow, box.top, wide, box.bottom - box.top, TRUE);
    }
    // At the foot of the screen the list opens upwards, over the dialog.
    RECT frame{};
    ::GetWindowRect(dialog, &frame);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ::SetWindowPos(dialog, nullptr, frame.left, screen.bottom() + 1 - (frame.bottom - frame.top), 0,
                   0, SWP_NOSIZE | SWP_NOZORDER);
    ::SendMessageW(types, CB_SHOWDROPDOWN, TRUE, 0);
    QTimer::singleShot(500, [=, &ok] {
      RECT client{};
      ::GetClientRect(dialog, &client);
      POINT origin{0, 0};
      ::ClientToScreen(dialog, &origin);
      ok = ok && QGuiApplication::primaryScreen()
                     ->grabWindow(0, origin.x, origin.y, client.right, client.bottom)
                     .save(file);
      ::SendMessageW(types, CB_SHOWDROPDOWN, FALSE, 0);
      ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
  };
  QTimer::singleShot(200, *look);
}
#endif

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

#ifdef _WIN32
  // The destination dialog, in a folder with a CSV file and a workbook; the
  // folder the other windows show comes back afterwards.
  const std::string destPath = program.settings.destPath;
  QDir(folder.path()).mkdir(QStringLiteral("csv"));
  for (const char* name : {"meibo.csv", "meibo.xlsx", "kakaku.xlsx"})
    std::ofstream(
        QDir(folder.path()).filePath(QStringLiteral("csv/") + QLatin1String(name)).toStdString());
  program.settings.destPath =
      QDir::toNativeSeparators(QDir(folder.path()).filePath(QStringLiteral("csv"))).toStdString() +
      (QDir::separator() == u'\\' ? "\\" : "/");
  saveFileDialog(QStringLiteral("変換先のデータファイルの指定"), out + "/destination.png", ok);
  child<vemaru::SSCommand>(mainWindow, "Destref")->click();
  program.settings.destPath = destPath;
#endif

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
