/*
 * Tests the program's main window, convert, from its layout to whole conversions and the ways the
 * program ends. Each test gets its own ProgramFolder, which holds the settings file, the program
 * state and the services that record messages and launches and supply answers. Settings and
 * answers are prepared there first, then openWindow builds the window on them, the test types,
 * clicks or triggers menu entries, and the outcome is read from the fields, the window's paths,
 * the recorded messages and the files written. File dialogs are replaced by an answer function on
 * the window's refFiles, so none of them has to be operated. cleanup takes the windows down before
 * the folder they depend on.
 */
#include <QAccessible>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "forms/convert.h"
#include "forms/options.h"
#include "forms/version.h"
#include "outputs/table_outputs.h"
#include "toolkit/help_window.h"
#include "toolkit/toolkit.h"
#include "window_test.h"

using namespace Qt::Literals::StringLiterals;
using vemaru::CommonDialog;
using vemaru::SSCommand;
using vemaru::SSPanel;
using vemaru::TextBox;
using vemaru::forms::convert;
using vemaru::testing::child;
using vemaru::testing::native;
using vemaru::testing::nativeBytes;
using vemaru::testing::ProgramFolder;
using vemaru::testing::shownForm;

namespace {

// The filters the two buttons must hand to the file dialog, written out here so that a change in
// the form is noticed. They are pairs of description and pattern separated by "|"; the destination
// has a third pair for workbooks.
const QString kSourceFilter = u"*.txt(OASYS→DOS変換ファイル)|*.txt|*.*(すべてのファイル)|*.*"_s;
const QString kDestFilter =
    u"*.csv(カンマ\",\"区切りファイル)|*.csv|*.*(すべてのファイル)|*.*|*.xlsx(Excel ブック)|*.xlsx"_s;

}  // namespace

// Qt Test runs the private slots in the order declared, with init and cleanup around each run. A
// slot whose name ends in _data fills the table for the slot of the same name, which then runs
// once for each row, with a new folder each time.
class ConvertTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void everyControlIsBuiltFromTheTable_data();
  void everyControlIsBuiltFromTheTable();
  void theTableHoldsEveryControl();
  void controlsStandWhereTheFormWasDrawn_data();
  void controlsStandWhereTheFormWasDrawn();
  void theFormHasItsFrameColoursAndIcon();
  void panelsHaveTheirLook();
  void tabOrderFollowsTheForm();
  void textBoxesAreNamedByTheirLabels();
  void theMenuBarHasItsCommandsAndHelpMenu();
  void startShowsTheConfiguredFoldersWithConvertDisabled();
  void convertIsEnabledByTheOtherField_data();
  void convertIsEnabledByTheOtherField();
  void theFileDialogIsSetUpAndItsChoiceTaken_data();
  void theFileDialogIsSetUpAndItsChoiceTaken();
  void cancellingTheDialogSetsThePathBackToTheField_data();
  void cancellingTheDialogSetsThePathBackToTheField();
  void aDialogGivingNoFileSaysSo_data();
  void aDialogGivingNoFileSaysSo();
  void droppingAFileChoosesIt();
  void convertRunsAWholeConversion();
  void aRelativeSourceBecomesAbsoluteInThePathOnly();
  void aSourceWithoutTheFormatsTablesIsOfferedTheGridReading_data();
  void aSourceWithoutTheFormatsTablesIsOfferedTheGridReading();
  void aDestinationEndingInXlsxGetsAWorkbook();
  void activationReloadsSettingsOnlyAfterOptionsOk();
  void f1OpensTheHelp();
  void mnuendClosesEveryWindow();
  void closingTheMainWindowEndsTheProgram();
  void mnuoptOpensTheOptionsDialogModally();
  void mnuverSwapsTheMainWindowForTheAboutBox();

 private:
  convert* openWindow();

  // The window works on this object's program and services, not on copies: a flag a test sets on
  // program later is seen by the open window. It must therefore outlive the window.
  std::unique_ptr<ProgramFolder> folder_;
  QString cwd_;
};

void ConvertTest::init() {
  folder_ = std::make_unique<ProgramFolder>();
  cwd_ = QDir::currentPath();
}

// The order matters. The windows go first because they use the folder's program and services. The
// working directory is put back before the folder is deleted, because a test may have moved into
// it, and Windows does not remove a directory that is some process's current one.
void ConvertTest::cleanup() {
  vemaru::testing::unloadAll();
  QDir::setCurrent(cwd_);
  folder_.reset();
}

// Write the settings before calling this; what is written to the file afterwards is not picked up
// until a reload. The window is created with new and no test deletes it directly: cleanup, or the
// window's own closing, takes care of that.
convert* ConvertTest::openWindow() {
  auto* window = new convert(folder_->program, folder_->services);
  window->show();
  window->activateWindow();
  // Some desktops do not let a test window become active. That is only a warning, so tests that do
  // not depend on the keyboard focus can still pass.
  if (!QTest::qWaitForWindowActive(window, vemaru::testing::kActivationWait))
    qWarning("the main window did not become active");
  return window;
}

// Makes one row for each entry of the form's table, named after the control so that a failure
// tells which one is wrong. The row carries just the index, and the test reads the entry again
// from the table.
void ConvertTest::everyControlIsBuiltFromTheTable_data() {
  QTest::addColumn<int>("row");
  const auto table = convert::controlTable();
  for (int row = 0; row < int(table.size()); ++row)
    QTest::newRow(qPrintable(table[row].name.toString())) << row;
}

void ConvertTest::everyControlIsBuiltFromTheTable() {
  QFETCH(int, row);
  convert* window = openWindow();
  vemaru::testing::verifyBuilt(window->centralWidget(), convert::controlTable()[row]);
}

void ConvertTest::theTableHoldsEveryControl() {
  convert* window = openWindow();
  vemaru::testing::verifyTableHoldsEveryControl(window->centralWidget(), convert::controlTable());
}

// A few places and captions as the form was drawn, written out apart from the
// form's table, so that a wrong row of the table shows.
void ConvertTest::controlsStandWhereTheFormWasDrawn_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QRect>("twips");
  // The rectangle is left, top, width and height in twips, 1440 to the inch. At 96 dots per inch
  // 15 twips make a pixel, so this box stands at 22, 106 and is 254 by 18 pixels.
  QTest::newRow("Dest") << u"Dest"_s << u"*.csv"_s << QRect(330, 1590, 3810, 270);
  QTest::newRow("runcmd") << u"runcmd"_s << u"変換"_s << QRect(4770, 1350, 780, 435);
  QTest::newRow("SSPanel3") << u"SSPanel3"_s
                            << u"変換元／変換先ファイル名を選択して【変換】をクリックして下さい."_s
                            << QRect(225, 105, 5295, 285);
}

void ConvertTest::controlsStandWhereTheFormWasDrawn() {
  QFETCH(QString, name);
  QFETCH(QString, caption);
  QFETCH(QRect, twips);
  convert* window = openWindow();
  vemaru::testing::verifyControl(window->centralWidget(), name, caption, twips);
}

void ConvertTest::theFormHasItsFrameColoursAndIcon() {
  convert* window = openWindow();
  QCOMPARE(window->objectName(), u"convert"_s);
  QCOMPARE(window->windowTitle(), u"Vemaru -Oasysからの変貌-"_s);
  // The central widget is measured, which leaves out the menu bar and the frame. 5790 by 2130
  // twips are 386 by 142 pixels at 96 dots per inch.
  QVERIFY(vemaru::testing::inTwips(QRect(QPoint(), window->centralWidget()->size()),
                                   QRect(0, 0, 5790, 2130)));
  // Equal limits make the window's size fixed, which goes with the missing maximize button checked
  // below.
  QCOMPARE(window->minimumSize(), window->maximumSize());
  const Qt::WindowFlags flags = window->windowFlags();
  QVERIFY(flags & Qt::WindowMinimizeButtonHint);
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  QCOMPARE(window->windowType(), Qt::Window);
  QCOMPARE(window->palette().color(QPalette::Window), QColor(0xC0, 0xC0, 0xC0));
  QCOMPARE(window->palette().color(QPalette::WindowText), QColor(0x40, 0x40, 0x40));
  // QIcon does not enlarge an image for pixmap(), so a full 32 by 32 result needs an icon that
  // really reaches that size.
  QCOMPARE(window->windowIcon().pixmap(32, 32).size(), QSize(32, 32));
  QVERIFY(window->findChild<CommonDialog*>(u"refFiles"_s));
  // Placed with its centre at half the screen's width and 35 % of its height
  // (by the size the window had at Load, before the platform added a frame).
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QSize size = window->size();
  QVERIFY(std::abs(window->x() - (screen.width() - size.width()) / 2) <= 1);
  // The top edge is 35 % of the screen's height less half the window's. With a screen 1080 high
  // and a window 160 high that is 378 - 80 = 298. One pixel either way allows for rounding to
  // whole pixels.
  QVERIFY(std::abs(window->y() - (0.35 * screen.height() - size.height() / 2.0)) <= 1);
}

void ConvertTest::panelsHaveTheirLook() {
  convert* window = openWindow();
  for (vemaru::SSPanel* label :
       {child<SSPanel>(window, "SSPanel1"), child<SSPanel>(window, "SSPanel2")}) {
    QCOMPARE(label->foreColor(), QColor(0x80, 0, 0));
    QCOMPARE(label->backColor(), QColor(0xC0, 0xC0, 0xC0));
    QCOMPARE(label->font().pointSizeF(), 8.25);
    // The font asked for may not be installed. QFontInfo names the family really in use, which has
    // to be one of the fallbacks listed for it.
    QVERIFY(
        vemaru::fontFallbacks(u"ＭＳ Ｐゴシック"_s).contains(QFontInfo(label->font()).family()));
    QCOMPARE(label->bevelOuter(), vemaru::Bevel::None);
  }
  const SSPanel* banner = child<SSPanel>(window, "SSPanel3");
  QCOMPARE(banner->foreColor(), QColor(0xE0, 0xE0, 0xE0));
  QCOMPARE(banner->backColor(), QColor(0x80, 0x80, 0x80));
  QCOMPARE(banner->bevelOuter(), vemaru::Bevel::Raised);
  QCOMPARE(banner->alignment(), Qt::AlignCenter);
  // The banner's text fits its panel.
  const QFontMetrics metrics(banner->font());
  QVERIFY(metrics.horizontalAdvance(banner->caption()) <= banner->contentsRect().width());
}

void ConvertTest::tabOrderFollowsTheForm() {
  convert* window = openWindow();
  QWidget* first = child<TextBox>(window, "Src");
  // The focus is in the first field at the start. QApplication::focusWidget() is null while no
  // window of the program is active, so this needs the activation that openWindow waits for.
  QCOMPARE(QApplication::focusWidget(), first);
  QStringList order;
  QWidget* control = first;
  // The focus chain is a ring that also holds widgets Tab does not stop at, so these are filtered
  // out by their policy. The loop tests at the end because it starts and stops at the same widget.
  do {
    if (control->focusPolicy() & Qt::TabFocus) order << control->objectName();
    control = control->nextInFocusChain();
  } while (control != first);
  QCOMPARE(order, (QStringList{u"Src"_s, u"Dest"_s, u"Srcref"_s, u"Destref"_s, u"runcmd"_s}));
}

void ConvertTest::textBoxesAreNamedByTheirLabels() {
  convert* window = openWindow();
  // The text boxes have no caption of their own, as their labels are separate panels. A screen
  // reader finds the label's text only if it is set as the box's accessible name; the button is
  // named by its caption.
  auto nameOf = [](QWidget* w) {
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
  };
  QCOMPARE(nameOf(child<TextBox>(window, "Src")), u"変換元（OASYSのテキスト）"_s);
  QCOMPARE(nameOf(child<TextBox>(window, "Dest")), u"変換先（カンマ区切りファイル）"_s);
  QCOMPARE(nameOf(child<SSCommand>(window, "runcmd")), u"変換"_s);
}

void ConvertTest::theMenuBarHasItsCommandsAndHelpMenu() {
  convert* window = openWindow();
  const QList<QAction*> bar = window->menuBar()->actions();
  QCOMPARE(bar.size(), 3);
  QCOMPARE(bar[0]->objectName(), u"mnuend"_s);
  QCOMPARE(bar[0]->text(), u"終了(&X)"_s);
  // The first two entries act directly when chosen and so have no menu; only the third opens one.
  QVERIFY(!bar[0]->menu());
  QCOMPARE(bar[1]->objectName(), u"mnuopt"_s);
  QCOMPARE(bar[1]->text(), u"オプション(&O)"_s);
  QVERIFY(!bar[1]->menu());
  QCOMPARE(bar[2]->menu(), child<QMenu>(window, "mnuhelp"));
  QCOMPARE(child<QMenu>(window, "mnuhelp")->objectName(), u"mnuhelp"_s);
  QCOMPARE(child<QMenu>(window, "mnuhelp")->title(), u"ヘルプ(&H)"_s);
  const QList<QAction*> help = child<QMenu>(window, "mnuhelp")->actions();
  QCOMPARE(help.size(), 3);
  QCOMPARE(help[0]->objectName(), u"mnuconts"_s);
  QCOMPARE(help[0]->text(), u"目次(&C)"_s);
  QCOMPARE(help[0]->shortcut(), QKeySequence(Qt::Key_F1));
  QCOMPARE(help[1]->objectName(), u"mnubar"_s);
  QVERIFY(help[1]->isSeparator());
  QCOMPARE(help[1]->text(), u"-"_s);
  QCOMPARE(help[2]->objectName(), u"mnuver"_s);
  QCOMPARE(help[2]->text(), u"バージョン情報(&A)..."_s);
}

void ConvertTest::startShowsTheConfiguredFoldersWithConvertDisabled() {
  folder_->writeSettings(nativeBytes("SRCPATH=/in/\r\nDESTPATH=/out/\r\n"));
  convert* window = openWindow();
  QCOMPARE(child<TextBox>(window, "Src")->text(), native(u"/in/*.txt"_s));
  QCOMPARE(child<TextBox>(window, "Dest")->text(), native(u"/out/*.csv"_s));
  QCOMPARE(window->srcFile, native("/in/*.txt"));
  QCOMPARE(window->destFile, native("/out/*.csv"));
  QVERIFY(!child<SSCommand>(window, "runcmd")->isEnabled());
}

void ConvertTest::convertIsEnabledByTheOtherField_data() {
  QTest::addColumn<QStringList>("steps");    // "S:" or "D:" and the text typed
  QTest::addColumn<QList<bool>>("enabled");  // after each step
  QTest::newRow("source alone") << QStringList{u"S:a.txt"_s} << QList<bool>{false};
  QTest::newRow("source, then destination")
      << QStringList{u"S:a.txt"_s, u"D:b.csv"_s} << QList<bool>{false, true};
  QTest::newRow("destination, then source")
      << QStringList{u"D:b.csv"_s, u"S:a.txt"_s} << QList<bool>{false, true};
  // The third step empties the destination down to a folder, yet the button stays enabled because
  // the source is "a.txt". The fourth step edits the source, now looks at the destination "/out/"
  // and disables it.
  QTest::newRow("destination ending with the separator, then source")
      << QStringList{u"S:a.txt"_s, u"D:b.csv"_s, native(u"D:/out/"_s), u"S:c.txt"_s}
      << QList<bool>{false, true, true, false};
  QTest::newRow("source ending with the separator")
      << QStringList{native(u"S:/in/"_s), u"D:b.csv"_s} << QList<bool>{false, false};
  // Putting the pattern back into the source does not disable the button, since the destination
  // "b.csv" is what counts for that edit.
  QTest::newRow("only the other field counts")
      << QStringList{u"S:a.txt"_s, u"D:b.csv"_s, native(u"S:/in/*.txt"_s)}
      << QList<bool>{false, true, true};
  // "*.TXT" and "*.CSV" are not taken for the default patterns and so count as names. The first
  // step is still disabled because the destination holds "*.csv" in small letters at that point.
  QTest::newRow("patterns are case-sensitive")
      << QStringList{native(u"S:/in/*.TXT"_s), native(u"D:/out/*.CSV"_s), u"S:a.txt"_s}
      << QList<bool>{false, true, true};
  // The pattern is searched for within the text rather than compared with its end, so "*.csv.bak"
  // counts as a pattern too.
  QTest::newRow("the pattern anywhere in the destination")
      << QStringList{native(u"D:/out/*.csv.bak"_s), u"S:a.txt"_s} << QList<bool>{false, false};
}

void ConvertTest::convertIsEnabledByTheOtherField() {
  QFETCH(QStringList, steps);
  QFETCH(QList<bool>, enabled);
  folder_->writeSettings(nativeBytes("SRCPATH=/in/\r\nDESTPATH=/out/\r\n"));
  convert* window = openWindow();
  for (qsizetype i = 0; i < steps.size(); ++i) {
    QLineEdit* field = child<TextBox>(window, steps[i].startsWith(u"S:"_s) ? "Src" : "Dest");
    // Selecting everything makes the first key replace the old text. The keys arrive one by one,
    // so the button is updated during typing, and its state is compared once the whole step is in.
    field->selectAll();
    QTest::keyClicks(field, steps[i].mid(2));
    QCOMPARE(field->text(), steps[i].mid(2));
    QVERIFY2(child<SSCommand>(window, "runcmd")->isEnabled() == enabled[i], qPrintable(steps[i]));
  }
  // The paths follow each edit, so after the last step they equal the fields.
  QCOMPARE(window->srcFile, child<TextBox>(window, "Src")->text().toStdString());
  QCOMPARE(window->destFile, child<TextBox>(window, "Dest")->text().toStdString());
}

void ConvertTest::theFileDialogIsSetUpAndItsChoiceTaken_data() {
  QTest::addColumn<bool>("source");
  QTest::addColumn<QString>("pattern");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("filter");
  QTest::addColumn<QString>("initDir");
  QTest::addColumn<int>("flags");
  // The expected values are the side's default pattern as the file name, the folder from the
  // settings, and the read-only flag for the source alone.
  QTest::newRow("Srcref") << true << u"*.txt"_s << u"変換元のデータファイルの指定"_s
                          << kSourceFilter << native(u"/in/"_s) << vemaru::kOpenReadOnly;
  QTest::newRow("Destref") << false << u"*.csv"_s << u"変換先のデータファイルの指定"_s
                           << kDestFilter << native(u"/out/"_s) << 0;
}

void ConvertTest::theFileDialogIsSetUpAndItsChoiceTaken() {
  QFETCH(bool, source);
  QFETCH(QString, pattern);
  QFETCH(QString, title);
  QFETCH(QString, filter);
  QFETCH(QString, initDir);
  QFETCH(int, flags);
  folder_->writeSettings(nativeBytes("SRCPATH=/in/\r\nDESTPATH=/out/\r\n"));
  convert* window = openWindow();
  // Receives what the window's dialog was set up with. CommonDialog is a QObject, which cannot be
  // copied, so the fields are taken over one at a time while the answer function runs.
  CommonDialog asked(nullptr);
  child<CommonDialog>(window, "refFiles")->setOpenAnswer([&](const CommonDialog& dialog) {
    asked.fileName = dialog.fileName;
    asked.dialogTitle = dialog.dialogTitle;
    asked.filter = dialog.filter;
    asked.initDir = dialog.initDir;
    asked.flags = dialog.flags;
    return std::optional<QString>(native(u"/chosen/file.dat"_s));
  });
  QTest::mouseClick(child<SSCommand>(window, source ? "Srcref" : "Destref"), Qt::LeftButton);
  QCOMPARE(asked.fileName, pattern);
  QCOMPARE(asked.dialogTitle, title);
  QCOMPARE(asked.filter, filter);
  QCOMPARE(asked.initDir, initDir);
  QCOMPARE(asked.flags, flags);
  QCOMPARE(child<TextBox>(window, source ? "Src" : "Dest")->text(), native(u"/chosen/file.dat"_s));
  QCOMPARE(source ? window->srcFile : window->destFile, native("/chosen/file.dat"));
  QVERIFY(folder_->services.messages.empty());
}

void ConvertTest::cancellingTheDialogSetsThePathBackToTheField_data() {
  QTest::addColumn<bool>("source");
  QTest::newRow("Srcref") << true;
  QTest::newRow("Destref") << false;
}

// A cancelled dialog leaves the field alone but sets the path to the field's text again. Here the
// path "/made/absolute/name.dat" goes back to "/typed/name.dat", without the field reporting a
// change.
void ConvertTest::cancellingTheDialogSetsThePathBackToTheField() {
  QFETCH(bool, source);
  convert* window = openWindow();
  TextBox* field = child<TextBox>(window, source ? "Src" : "Dest");
  std::string& path = source ? window->srcFile : window->destFile;
  field->setText(native(u"/typed/name.dat"_s));
  // Must come after setText, because an edit of the field sets the path and would overwrite this
  // value.
  path = "/made/absolute/name.dat";  // as a conversion leaves a relative source
  QSignalSpy change(field, &QLineEdit::textChanged);
  child<CommonDialog>(window, "refFiles")->setOpenAnswer([](const CommonDialog&) {
    return std::nullopt;
  });
  QTest::mouseClick(child<SSCommand>(window, source ? "Srcref" : "Destref"), Qt::LeftButton);
  QCOMPARE(field->text(), native(u"/typed/name.dat"_s));
  QCOMPARE(path, native("/typed/name.dat"));
  QCOMPARE(change.count(), 0);
  QVERIFY(folder_->services.messages.empty());
}

void ConvertTest::aDialogGivingNoFileSaysSo_data() {
  QTest::addColumn<bool>("source");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("title");
  QTest::newRow("Srcref") << true << u"変換元データファイルが指定されていません."_s
                          << u"変換元データファイルの指定"_s;
  QTest::newRow("Destref") << false << u"変換先データファイルが指定されていません."_s
                           << u"変換先データファイルの指定"_s;
}

// An empty name is not the same as a cancel. It brings up one message and empties the path, while
// the field keeps its text. No folder is configured here, so that text is the bare pattern.
void ConvertTest::aDialogGivingNoFileSaysSo() {
  QFETCH(bool, source);
  QFETCH(QString, text);
  QFETCH(QString, title);
  convert* window = openWindow();
  child<CommonDialog>(window, "refFiles")->setOpenAnswer([](const CommonDialog&) {
    return std::optional<QString>(QString());
  });
  QTest::mouseClick(child<SSCommand>(window, source ? "Srcref" : "Destref"), Qt::LeftButton);
  const auto& messages = folder_->services.messages;
  QCOMPARE(messages.size(), std::size_t{1});
  QCOMPARE(QString::fromStdString(messages[0].text), text);
  QCOMPARE(messages[0].style, 48);
  QCOMPARE(QString::fromStdString(messages[0].title), title);
  QCOMPARE(source ? window->srcFile : window->destFile, "");
  QCOMPARE(child<TextBox>(window, source ? "Src" : "Dest")->text(),
           source ? u"*.txt"_s : u"*.csv"_s);
}

// A file dropped on a field goes through to both its text and its path, as if it had been chosen.
// After the second drop the source already holds a name, so the button is enabled.
void ConvertTest::droppingAFileChoosesIt() {
  folder_->write(u"a.txt"_s, "");
  folder_->write(u"b.csv"_s, "");
  convert* window = openWindow();
  TextBox* src = child<TextBox>(window, "Src");
  for (TextBox* field : {src, child<TextBox>(window, "Dest")}) {
    const QString file = folder_->path(field == src ? u"a.txt"_s : u"b.csv"_s);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &enter);
    QDropEvent dropped(QPointF(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &dropped);
    QCOMPARE(field->text(), file);
  }
  QCOMPARE(window->srcFile, folder_->file(u"a.txt"_s));
  QCOMPARE(window->destFile, folder_->file(u"b.csv"_s));
  QVERIFY(child<SSCommand>(window, "runcmd")->isEnabled());
}

namespace {

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  // A file that cannot be opened reads as empty bytes, so comparing with an empty array also holds
  // for a file that does not exist.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Goes the whole way a user would: choose both files by their buttons, convert, and compare the
// result byte for byte with the reference file. The source must still exist afterwards, one
// message must have been asked, and the fields must be ready for another run.
void ConvertTest::convertRunsAWholeConversion() {
  // Asks for the result to be opened after the conversion. The launch is recorded in the services,
  // so the test can check that its last argument is the CSV file, whatever EXCELPATH says.
  folder_->writeSettings(nativeBytes("BOOTEXCEL=1\r\nEXCELPATH=/nowhere/\r\n"));
  QVERIFY(
      QFile::copy(QStringLiteral(VEMARU_TEST_DATA "/sample.txt"), folder_->path(u"sample.txt"_s)));
  convert* window = openWindow();
  // One function answers for both buttons and tells them apart by the pattern the dialog was given
  // as its file name.
  child<CommonDialog>(window, "refFiles")->setOpenAnswer([&](const CommonDialog& dialog) {
    return std::optional<QString>(
        folder_->path(dialog.fileName == u"*.txt"_s ? u"sample.txt"_s : u"sample.csv"_s));
  });
  QTest::mouseClick(child<SSCommand>(window, "Srcref"), Qt::LeftButton);
  QTest::mouseClick(child<SSCommand>(window, "Destref"), Qt::LeftButton);
  QVERIFY(child<SSCommand>(window, "runcmd")->isEnabled());
  QTest::mouseClick(child<SSCommand>(window, "runcmd"), Qt::LeftButton);  // No to the end question

  QCOMPARE(fileBytes(folder_->path(u"sample.csv"_s)),
           fileBytes(QStringLiteral(VEMARU_TEST_DATA "/sample.csv")));
  QVERIFY(QFile::exists(folder_->path(u"sample.txt"_s)));
  const auto& messages = folder_->services.messages;
  QCOMPARE(messages.size(), std::size_t{1});
  QCOMPARE(messages[0].text, "変換が終了しました.\r\n\r\n処理を続行しますか.");
  QCOMPARE(messages[0].style, 36);
  QCOMPARE(messages[0].title, "処理続行");
  const auto& launches = folder_->services.launches;
  QCOMPARE(launches.size(), std::size_t{1});
  QCOMPARE(launches[0].arguments.back(), folder_->file(u"sample.csv"_s));
  // The window stays as it was for a further conversion.
  QCOMPARE(child<TextBox>(window, "Src")->text(), folder_->path(u"sample.txt"_s));
  QVERIFY(child<SSCommand>(window, "runcmd")->isEnabled());
}

void ConvertTest::aRelativeSourceBecomesAbsoluteInThePathOnly() {
  QVERIFY(
      QFile::copy(QStringLiteral(VEMARU_TEST_DATA "/sample.txt"), folder_->path(u"sample.txt"_s)));
  // Makes the bare name "sample.txt" point to the copy in the test's folder; cleanup goes back to
  // the earlier directory.
  QDir::setCurrent(folder_->dir.path());
  folder_->services.answers = {vemaru::MessageAnswer::yes};
  convert* window = openWindow();
  child<TextBox>(window, "Src")->setText(u"sample.txt"_s);
  child<TextBox>(window, "Dest")->setText(folder_->path(u"out.csv"_s));
  QTest::mouseClick(child<SSCommand>(window, "runcmd"), Qt::LeftButton);
  // The expected path is built from the current directory and not from the folder's own name,
  // because the system may report that directory with symbolic links resolved.
  QCOMPARE(window->srcFile,
           native(QDir::current().absoluteFilePath(u"sample.txt"_s)).toStdString());
  QCOMPARE(child<TextBox>(window, "Src")->text(), u"sample.txt"_s);
  // Nothing in this folder's settings asks for the result to be opened, so no launch may be
  // recorded.
  QVERIFY(folder_->services.launches.empty());
  QCOMPARE(fileBytes(folder_->path(u"out.csv"_s)),
           fileBytes(QStringLiteral(VEMARU_TEST_DATA "/sample.csv")));
}

void ConvertTest::aSourceWithoutTheFormatsTablesIsOfferedTheGridReading_data() {
  QTest::addColumn<bool>("yes");
  QTest::addColumn<QByteArray>("csv");
  QTest::newRow("yes reads the grid") << true << QByteArray("a,b\r\n1,2\r\n");
  QTest::newRow("no keeps the format's CSV") << false << QByteArray();
}

// When the format's reading finds no table, the window offers to read the grid whatever its lines
// are made of. With yes, the border lines drop out and the padded cells "| a | b |" become "a,b";
// with no, the CSV has no content. Both ways go on to the question at the end, hence two messages.
void ConvertTest::aSourceWithoutTheFormatsTablesIsOfferedTheGridReading() {
  QFETCH(bool, yes);
  QFETCH(QByteArray, csv);
  // An ASCII grid, which the format's reading passes over.
  folder_->write(u"grid.txt"_s,
                 "+---+---+\r\n| a | b |\r\n+---+---+\r\n| 1 | 2 |\r\n+---+---+\r\n");
  // Answers are used in the order the questions come: the first is for the offer to read the grid,
  // the second for the question at the end.
  folder_->services.answers = {yes ? vemaru::MessageAnswer::yes : vemaru::MessageAnswer::no,
                               vemaru::MessageAnswer::yes};
  convert* window = openWindow();
  child<TextBox>(window, "Src")->setText(folder_->path(u"grid.txt"_s));
  child<TextBox>(window, "Dest")->setText(folder_->path(u"grid.csv"_s));
  QTest::mouseClick(child<SSCommand>(window, "runcmd"), Qt::LeftButton);

  QCOMPARE(fileBytes(folder_->path(u"grid.csv"_s)), csv);
  const auto& messages = folder_->services.messages;
  QCOMPARE(messages.size(), std::size_t{2});
  QCOMPARE(messages[0].text,
           "OASYSの罫線表が見つかりませんでした.\r\n罫線の種類を問わずに読み直しますか.");
  QCOMPARE(messages[0].style, 36);
  QCOMPARE(messages[0].title, "変換元データファイル");
  QCOMPARE(messages[1].title, "処理続行");
  QVERIFY(child<SSCommand>(window, "runcmd")->isEnabled());
}

void ConvertTest::aDestinationEndingInXlsxGetsAWorkbook() {
  folder_->write(u"grid.txt"_s,
                 "+---+---+\r\n| a | b |\r\n+---+---+\r\n| 1 | 2 |\r\n+---+---+\r\n");
  folder_->services.answers = {vemaru::MessageAnswer::yes, vemaru::MessageAnswer::yes};
  convert* window = openWindow();
  child<TextBox>(window, "Src")->setText(folder_->path(u"grid.txt"_s));
  // The ending is in capitals on purpose: it must select a workbook whatever its case.
  child<TextBox>(window, "Dest")->setText(folder_->path(u"grid.XLSX"_s));
  QTest::mouseClick(child<SSCommand>(window, "runcmd"), Qt::LeftButton);
  const auto& messages = folder_->services.messages;
  // Whether workbooks can be written is settled when the program is built. Without them, the run
  // stops with one message before the grid question, so neither queued answer is asked for and no
  // file is left at the destination.
  if (!vemaru::xlsx_built_in()) {
    QCOMPARE(messages.size(), std::size_t{1});
    QCOMPARE(messages[0].style, 48);
    QCOMPARE(messages[0].title, "変換先データファイル");
    QVERIFY(!QFile::exists(folder_->path(u"grid.XLSX"_s)));
    return;
  }
  // The grid question, then the end: a workbook (a zip) of the grid's table.
  QCOMPARE(messages.size(), std::size_t{2});
  QCOMPARE(messages[1].title, "処理続行");
  // A zip archive begins with these four bytes, which tells a workbook from CSV text written under
  // the same name.
  QVERIFY(fileBytes(folder_->path(u"grid.XLSX"_s)).startsWith("PK\x03\x04"));
}

void ConvertTest::activationReloadsSettingsOnlyAfterOptionsOk() {
  folder_->writeSettings(nativeBytes("SRCPATH=/in/\r\n"));
  convert* window = openWindow();
  // Sends the event straight to the window, so the test does not depend on the desktop really
  // switching windows.
  auto activate = [window] {
    QEvent activation(QEvent::WindowActivate);
    QCoreApplication::sendEvent(window, &activation);
  };
  folder_->writeSettings(nativeBytes("SRCPATH=/elsewhere/\r\n"));
  // The file has changed but settingsSaved is not set, so this activation must keep the values
  // already loaded.
  activate();
  QCOMPARE(folder_->program.settings.srcPath, native("/in/"));
  // Stands for the options dialog having been closed with OK. The next activation then reads the
  // file again and srcPath changes, while the text the user sees in the fields stays.
  folder_->program.settingsSaved = true;
  activate();
  QCOMPARE(folder_->program.settings.srcPath, native("/elsewhere/"));
  QCOMPARE(child<TextBox>(window, "Src")->text(),
           native(u"/in/*.txt"_s));  // the fields are not touched
}

void ConvertTest::f1OpensTheHelp() {
  convert* window = openWindow();
  // The key goes to the main window and not to a menu entry, so it reaches the help only through
  // the shortcut set on mnuconts.
  QTest::keyClick(window, Qt::Key_F1);
  auto* help = shownForm<vemaru::HelpWindow>();
  QVERIFY(help);
}

namespace {

// Runs the program's event loop with action queued in it; tells whether the
// program ended by itself rather than by the time limit.
bool programEndsAfter(const std::function<void()>& action) {
  bool timedOut = false;
  // Queued before exec() because exec() does not return until the program ends; the action has to
  // run inside the loop, as a quit requested before the loop starts would have no effect.
  QTimer::singleShot(0, action);
  QTimer::singleShot(5000, [&] {
    timedOut = true;
    QCoreApplication::quit();
  });
  QApplication::exec();
  return !timedOut;
}

}  // namespace

void ConvertTest::mnuendClosesEveryWindow() {
  // A QPointer turns null when its object is deleted, so the check below can ask about a window
  // that may be gone.
  QPointer<convert> window = openWindow();
  child<QAction>(window, "mnuconts")->trigger();
  QVERIFY(shownForm<vemaru::HelpWindow>());
  QVERIFY(programEndsAfter([&] { child<QAction>(window, "mnuend")->trigger(); }));
  // A deletion put off to the event loop is not carried out once the loop has ended, so it is run
  // here before looking at the pointer.
  vemaru::testing::flushDeletes();
  QVERIFY(!window);
  for (QWidget* widget : QApplication::topLevelWidgets()) QVERIFY(!widget->isVisible());
}

// Differs from the test above in closing the window itself instead of using the menu. The program
// must end although the help is still open, and the window must be deleted, not just hidden.
void ConvertTest::closingTheMainWindowEndsTheProgram() {
  QPointer<convert> window = openWindow();
  // An open help window does not keep the program going.
  child<QAction>(window, "mnuconts")->trigger();
  QVERIFY(programEndsAfter([&] { window->close(); }));
  vemaru::testing::flushDeletes();
  QVERIFY(!window);
}

void ConvertTest::mnuoptOpensTheOptionsDialogModally() {
  convert* window = openWindow();
  // trigger() returns while the dialog is still up, so the dialog is modal without a nested event
  // loop holding the caller; otherwise the checks below would not be reached until it closed.
  child<QAction>(window, "mnuopt")->trigger();
  auto* dialog = shownForm<vemaru::forms::options>();
  QVERIFY(dialog);
  QCOMPARE(dialog->parentWidget(), window);
  QVERIFY(dialog->isModal());
  QCOMPARE(QApplication::activeModalWidget(), dialog);
}

// Opening the about box closes and deletes the main window. The box is looked up after the pending
// deletions have run, which shows that it lives on without that window and was not destroyed along
// with it.
void ConvertTest::mnuverSwapsTheMainWindowForTheAboutBox() {
  QPointer<convert> window = openWindow();
  child<QAction>(window, "mnuver")->trigger();
  vemaru::testing::flushDeletes();
  QVERIFY(!window);
  auto* box = shownForm<vemaru::forms::version>();
  QVERIFY(box);
  QVERIFY(box->isModal());
}

QTEST_MAIN(ConvertTest)
#include "test_convert.moc"
