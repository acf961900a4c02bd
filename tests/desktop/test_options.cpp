/*
 * Drives the options dialog from the main window's menu action and checks its layout, its loading
 * of the settings, and what OK, Cancel, Esc and the close box do to them. init() writes a known
 * settings file into a ProgramFolder and shows a main window that works on that folder's program,
 * and openDialog() brings up the dialog. Results are read in three places: the settings in memory,
 * the bytes of the settings file, and the fields of the main window. OK and Cancel both write the
 * file, but only OK takes over what was typed, while closing leaves file and settings alone.
 */
#include <QTest>
#include <cstdio>

#include "forms/convert.h"
#include "forms/options.h"
#include "forms/refine.h"
#include "toolkit/toolkit.h"
#ifndef _WIN32
#include "vemaru/file_calls.h"
#endif
#include "vemaru/files.h"
#include "window_test.h"

using namespace Qt::Literals::StringLiterals;
using vemaru::SSCheck;
using vemaru::SSCommand;
using vemaru::SSPanel;
using vemaru::TextBox;
using vemaru::forms::convert;
using vemaru::forms::options;
using vemaru::forms::refine;
using vemaru::testing::child;
using vemaru::testing::native;
using vemaru::testing::nativeBytes;
using vemaru::testing::ProgramFolder;
using vemaru::testing::shownForm;

namespace {

// Ticks or unticks a check box as a click on its box does.
void clickBox(SSCheck* box) {
  // Without a point mouseClick() aims at the centre of the widget; 6 pixels from the left edge, at
  // half the height, aims at the box itself.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// Two details let the tests tell a rewritten file from an untouched one. The comment line is lost
// when the program writes the file, and ONELINE=2 shows as ticked yet must survive Cancel as 2 and
// not become 1.
const QByteArray kSettings = nativeBytes(
    "# settings of the tests\r\nONELINE=2\r\nSRCPATH=/in/\r\nDESTPATH=/out/\r\nDELSRC=0\r\n"
    "BOOTEXCEL=1\r\nEXCELPATH=/office/\r\n");

}  // namespace

// Runs with a fresh folder, settings file and main window for each test and each data row, since
// Qt Test calls init() and cleanup() around every one of them.
class OptionsTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void everyControlIsBuiltFromTheTable_data();
  void everyControlIsBuiltFromTheTable();
  void theTableHoldsEveryControl();
  void controlsStandWhereTheFormWasDrawn_data();
  void controlsStandWhereTheFormWasDrawn();
  void theDialogHasItsFrameAndFonts();
  void tabOrderFollowsTheForm();
  void loadFillsTheControlsFromTheSettings();
  void bootExlEnablesTheSpreadsheetGroup();
  void okNormalisesTheFolder_data();
  void okNormalisesTheFolder();
  void okWritesTheSixSettingsAndRefillsTheMainWindow();
  void okWithBootExlUntickedKeepsTheSpreadsheetFolder();
  void okRefillsTheMainWindowBeforeTheFileIsWritten();
  void cancelAndEscRewriteTheUnchangedSettings_data();
  void cancelAndEscRewriteTheUnchangedSettings();
  void theCloseBoxOnlyCloses();
  void aSettingsFileThatCannotBeWrittenIsReported();
  void theBrowseButtonsOpenTheFolderBrowser_data();
  void theBrowseButtonsOpenTheFolderBrowser();

 private:
  options* openDialog();

  std::unique_ptr<ProgramFolder> folder_;
  // A plain pointer that owns nothing; init() sets it anew before each run.
  convert* mainWindow_ = nullptr;
};

void OptionsTest::init() {
  folder_ = std::make_unique<ProgramFolder>();
  // Written before the main window is made, so that the window starts from these settings.
  folder_->writeSettings(kSettings);
  mainWindow_ = new convert(folder_->program, folder_->services);
  mainWindow_->show();
}

void OptionsTest::cleanup() {
  // The windows go first: they were made with the program and services that folder_ holds, and
  // must not outlive them.
  vemaru::testing::unloadAll();
  folder_.reset();
}

// Opens the dialog as a user does, through the menu action, and returns null if none is shown;
// callers that go on to use the pointer check it with QVERIFY. The trigger returns while the
// dialog is still open, which lets a test go on to work with it.
options* OptionsTest::openDialog() {
  child<QAction>(mainWindow_, "mnuopt")->trigger();
  auto* dialog = shownForm<options>();
  if (dialog) {
    dialog->activateWindow();
    // Only a warning, so tests that don't depend on the focus can still run on a desktop that is
    // slow to activate windows. QVERIFY could not stand here in any case, because it returns
    // without a value.
    if (!QTest::qWaitForWindowActive(dialog, vemaru::testing::kActivationWait))
      qWarning("the options dialog did not become active");
  }
  return dialog;
}

void OptionsTest::everyControlIsBuiltFromTheTable_data() {
  QTest::addColumn<int>("row");
  const auto table = options::controlTable();
  // One data row per table row, named after the control, so a failure says which control is wrong.
  // The table can be read without a dialog.
  for (int row = 0; row < int(table.size()); ++row)
    QTest::newRow(qPrintable(table[row].name.toString())) << row;
}

void OptionsTest::everyControlIsBuiltFromTheTable() {
  QFETCH(int, row);
  options* dialog = openDialog();
  vemaru::testing::verifyBuilt(dialog, options::controlTable()[row]);
}

void OptionsTest::theTableHoldsEveryControl() {
  options* dialog = openDialog();
  // The opposite direction to the test before: it catches a control put on the dialog without a
  // row in the table.
  vemaru::testing::verifyTableHoldsEveryControl(dialog, options::controlTable());
}

// A few places and captions as the form was drawn, written out apart from the
// form's table, so that a wrong row of the table shows.
void OptionsTest::controlsStandWhereTheFormWasDrawn_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QRect>("twips");
  QTest::newRow("OneLine") << u"OneLine"_s << u"１行毎の編集を行なう."_s
                           << QRect(375, 585, 2025, 225);
  QTest::newRow("SSPanel6") << u"SSPanel6"_s
                            << u"（表題以外に行を区切る罫線がない表を対象とする場合に指定する）"_s
                            << QRect(570, 825, 4890, 240);
  // The text expected here is EXCELPATH from kSettings, because the dialog has already loaded the
  // settings when it is checked.
  QTest::newRow("Exl") << u"Exl"_s << native(u"/office/"_s) << QRect(1365, 3405, 3495, 270);
  QTest::newRow("cancelcmd") << u"cancelcmd"_s << u"ｷｬﾝｾﾙ"_s << QRect(5625, 3405, 780, 420);
}

void OptionsTest::controlsStandWhereTheFormWasDrawn() {
  QFETCH(QString, name);
  QFETCH(QString, caption);
  QFETCH(QRect, twips);
  options* dialog = openDialog();
  vemaru::testing::verifyControl(dialog, name, caption, twips);
}

void OptionsTest::theDialogHasItsFrameAndFonts() {
  options* dialog = openDialog();
  QVERIFY(dialog);
  QCOMPARE(dialog->objectName(), u"options"_s);
  QCOMPARE(dialog->windowTitle(), u"設定"_s);
  QVERIFY(vemaru::testing::inTwips(QRect(QPoint(), dialog->size()), QRect(0, 0, 6600, 4005)));
  // Equal minimum and maximum sizes keep the user from resizing the dialog.
  QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
  const Qt::WindowFlags flags = dialog->windowFlags();
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                     Qt::WindowContextHelpButtonHint)));
  QCOMPARE(dialog->windowType(), Qt::Dialog);
  QCOMPARE(dialog->parentWidget(), mainWindow_);  // a dialog of the main window: no task bar entry
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  QVERIFY(std::abs(dialog->x() - (screen.width() - dialog->width()) / 2) <= 1);
  // Across, the dialog is centred; down, its middle lies at 40% of the screen height. On a screen
  // 1000 pixels high, a dialog of 300 would start at 400 - 150 = 250. One pixel of difference is
  // allowed for rounding.
  QVERIFY(std::abs(dialog->y() - (0.4 * screen.height() - dialog->height() / 2.0)) <= 1);

  // The controls set in 9 point; the other named ones must have 8.25.
  const QStringList nine{u"Src"_s, u"Dest"_s, u"Exl"_s, u"okcmd"_s, u"cancelcmd"_s};
  for (QWidget* control : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // The size is looked up by name, so a child without one can't be judged and is passed over.
    if (control->objectName().isEmpty()) continue;
    const qreal points = nine.contains(control->objectName()) ? 9 : 8.25;
    QVERIFY2(control->font().pointSizeF() == points, qPrintable(control->objectName()));
    QVERIFY(
        vemaru::fontFallbacks(u"ＭＳ Ｐゴシック"_s).contains(QFontInfo(control->font()).family()));
  }
  for (vemaru::SSPanel* heading :
       {child<SSPanel>(dialog, "SSPanel4"), child<SSPanel>(dialog, "SSPanel3")}) {
    QCOMPARE(heading->foreColor(), QColor(Qt::white));
    QCOMPARE(heading->backColor(), QColor(0, 0, 0xFF));
    QCOMPARE(heading->bevelOuter(), vemaru::Bevel::Inset);
    QCOMPARE(heading->alignment(), Qt::AlignCenter);
  }
  for (vemaru::SSPanel* label :
       {child<SSPanel>(dialog, "SSPanel1"), child<SSPanel>(dialog, "SSPanel2"),
        child<SSPanel>(dialog, "SSPanel5")}) {
    QCOMPARE(label->foreColor(), QColor(0x80, 0, 0));
    QCOMPARE(label->backColor(), QColor(0xC0, 0xC0, 0xC0));
  }
  QVERIFY(child<SSPanel>(dialog, "SSPanel1")->alignment() & Qt::AlignLeft);
  QVERIFY(child<SSPanel>(dialog, "SSPanel6")->alignment() & Qt::AlignLeft);
  QVERIFY(child<SSPanel>(dialog, "SSPanel5")->alignment() & Qt::AlignHCenter);
  for (const char* name : {"okcmd", "cancelcmd"}) {
    const SSCommand* button = child<SSCommand>(dialog, name);
    // In a QDialog, Enter presses a default or auto-default button. With both turned off, Enter in
    // a text box can't set off OK or Cancel.
    QVERIFY2(!button->isDefault() && !button->autoDefault(), name);
  }
}

void OptionsTest::tabOrderFollowsTheForm() {
  options* dialog = openDialog();
  QVERIFY(dialog);
  QWidget* first = child<QLineEdit>(dialog, "Src");
  QCOMPARE(QApplication::focusWidget(), first);
  QStringList order;
  QWidget* control = first;
  do {
    // The chain also runs through the dialog itself and any widgets inside the controls; the test
    // on the parent keeps just the dialog's direct children. The order does not follow the layout:
    // Exl and refExcel come after the two command buttons, and OneLine comes last.
    if ((control->focusPolicy() & Qt::TabFocus) && control->parentWidget() == dialog)
      order << control->objectName();
    control = control->nextInFocusChain();
  } while (control != first);
  QCOMPARE(order,
           (QStringList{u"Src"_s, u"Dest"_s, u"refSrc"_s, u"refDest"_s, u"DelFile"_s, u"BootExl"_s,
                        u"okcmd"_s, u"cancelcmd"_s, u"Exl"_s, u"refExcel"_s, u"OneLine"_s}));
}

void OptionsTest::loadFillsTheControlsFromTheSettings() {
  options* dialog = openDialog();
  QVERIFY(dialog);
  QVERIFY(child<SSCheck>(dialog, "OneLine")->isChecked());  // ONELINE=2 counts as ticked here
  QVERIFY(!child<SSCheck>(dialog, "DelFile")->isChecked());
  QVERIFY(child<SSCheck>(dialog, "BootExl")->isChecked());
  QVERIFY(child<QLineEdit>(dialog, "Exl")->isEnabled());
  QCOMPARE(child<QLineEdit>(dialog, "Src")->text(), native(u"/in/"_s));
  QCOMPARE(child<QLineEdit>(dialog, "Dest")->text(), native(u"/out/"_s));
  QCOMPARE(child<QLineEdit>(dialog, "Exl")->text(), native(u"/office/"_s));
}

void OptionsTest::bootExlEnablesTheSpreadsheetGroup() {
  options* dialog = openDialog();
  QVERIFY(dialog);
  // BOOTEXCEL=1 in kSettings means the box starts ticked, so the first click unticks it and the
  // second ticks it again.
  clickBox(child<SSCheck>(dialog, "BootExl"));
  QVERIFY(!child<SSCheck>(dialog, "BootExl")->isChecked());
  const QList<QWidget*> group{child<SSPanel>(dialog, "SSPanel5"), child<QLineEdit>(dialog, "Exl"),
                              child<SSCommand>(dialog, "refExcel")};
  for (QWidget* control : group) QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
  clickBox(child<SSCheck>(dialog, "BootExl"));
  QVERIFY(group[0]->isEnabled() && group[1]->isEnabled() && group[2]->isEnabled());
}

void OptionsTest::okNormalisesTheFolder_data() {
  // The rows pin down one rule: the text without its outer spaces decides. If that lacks a final
  // separator, the trimmed text plus a separator is stored; if it has one, the text stays exactly
  // as typed, spaces included. Empty text has no separator and so becomes the root folder.
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("stored");
  QTest::newRow("no final separator") << native(u"/data/oasys"_s) << native(u"/data/oasys/"_s);
  QTest::newRow("empty") << QString() << native(u"/"_s);
  QTest::newRow("spaces around, no separator")
      << native(u"  /data/oasys  "_s) << native(u"/data/oasys/"_s);
  QTest::newRow("spaces around a final separator stay")
      << native(u"  /data/oasys/  "_s) << native(u"  /data/oasys/  "_s);
  QTest::newRow("already normal") << native(u"/data/oasys/"_s) << native(u"/data/oasys/"_s);
}

void OptionsTest::okNormalisesTheFolder() {
  QFETCH(QString, typed);
  QFETCH(QString, stored);
  options* dialog = openDialog();
  QVERIFY(dialog);
  // Turns null when the dialog is destroyed, which is how the end of the test sees that OK really
  // got rid of it.
  QPointer<options> alive = dialog;
  child<QLineEdit>(dialog, "Src")->setText(typed);
  QLineEdit* field = child<QLineEdit>(dialog, "Src");
  QString shown;
  // Connected after setText(), so it records only what OK itself puts into the field. The text is
  // caught on the way, since the dialog is on its way out once OK has been handled.
  connect(field, &QLineEdit::textChanged, this, [&](const QString& text) { shown = text; });
  QTest::mouseClick(child<SSCommand>(dialog, "okcmd"), Qt::LeftButton);
  QCOMPARE(folder_->program.settings.srcPath, stored.toStdString());
  // QLineEdit sends no textChanged when the text stays the same, so for the rows already in their
  // stored form there is nothing to compare.
  if (typed != stored) QCOMPARE(shown, stored);  // the dialog's field got it too
  QVERIFY(folder_->readSettings().contains("\r\nSRCPATH=" + stored.toUtf8() + "\r\n"));
  QCOMPARE(child<TextBox>(mainWindow_, "Src")->text(), stored + u"*.txt"_s);
  QCOMPARE(mainWindow_->srcFile, (stored + u"*.txt"_s).toStdString());
  // OK leaves a folder and a pattern in the main window's Src, not a chosen file, and the run
  // button is disabled.
  QVERIFY(!child<SSCommand>(mainWindow_, "runcmd")->isEnabled());
  QVERIFY(folder_->program.settingsSaved);
  // Carries out the pending deletes; the dialog may still exist until then.
  vemaru::testing::flushDeletes();
  QVERIFY(!alive);
}

void OptionsTest::okWritesTheSixSettingsAndRefillsTheMainWindow() {
  // Real file names in both fields enable the run button first; otherwise finding it disabled at
  // the end would prove nothing.
  child<TextBox>(mainWindow_, "Src")->setText(native(u"/in/a.txt"_s));
  child<TextBox>(mainWindow_, "Dest")->setText(native(u"/out/a.csv"_s));
  QVERIFY(child<SSCommand>(mainWindow_, "runcmd")->isEnabled());
  options* dialog = openDialog();
  QVERIFY(dialog);
  child<SSCheck>(dialog, "OneLine")->setChecked(false);
  child<SSCheck>(dialog, "DelFile")->setChecked(true);
  child<QLineEdit>(dialog, "Dest")->setText(native(u"/csv"_s));
  child<QLineEdit>(dialog, "Exl")->setText(native(u"/opt/office"_s));
  QTest::mouseClick(child<SSCommand>(dialog, "okcmd"), Qt::LeftButton);
  // The whole file is compared: the comment line from kSettings is gone, the six keys stand in
  // fixed order, and both typed folders have gained a separator. SRCPATH stays /in/, because a.txt
  // was typed in the main window and is no part of the settings.
  QCOMPARE(folder_->readSettings(),
           nativeBytes("ONELINE=0\r\nSRCPATH=/in/\r\nDESTPATH=/csv/\r\nDELSRC=1\r\nBOOTEXCEL=1\r\n"
                       "EXCELPATH=/opt/office/\r\n"));
  const vemaru::Settings expected{0, native("/in/"), native("/csv/"), 1, 1, native("/opt/office/")};
  QVERIFY(folder_->program.settings == expected);
  QCOMPARE(child<TextBox>(mainWindow_, "Src")->text(), native(u"/in/*.txt"_s));
  QCOMPARE(child<TextBox>(mainWindow_, "Dest")->text(), native(u"/csv/*.csv"_s));
  QCOMPARE(mainWindow_->destFile, native("/csv/*.csv"));
  QVERIFY(!child<SSCommand>(mainWindow_, "runcmd")->isEnabled());
}

void OptionsTest::okWithBootExlUntickedKeepsTheSpreadsheetFolder() {
  options* dialog = openDialog();
  QVERIFY(dialog);
  clickBox(child<SSCheck>(dialog, "BootExl"));
  // setText() works on a disabled field too. The folder typed here must still be completed with a
  // separator and saved, so unticking the box doesn't lose it.
  child<QLineEdit>(dialog, "Exl")->setText(native(u"/typed/while/enabled"_s));
  QTest::mouseClick(child<SSCommand>(dialog, "okcmd"), Qt::LeftButton);
  const QByteArray file = folder_->readSettings();
  QVERIFY(file.contains("\r\nBOOTEXCEL=0\r\n"));
  QVERIFY(file.endsWith(nativeBytes("\r\nEXCELPATH=/typed/while/enabled/\r\n")));
  QCOMPARE(folder_->program.settings.bootExcel, 0);
}

void OptionsTest::okRefillsTheMainWindowBeforeTheFileIsWritten() {
#ifdef _WIN32
  QSKIP("the moment of the rename is seen through the POSIX seam of the system calls");
#else
  options* dialog = openDialog();
  QVERIFY(dialog);
  child<QLineEdit>(dialog, "Src")->setText(native(u"/new"_s));
  child<QLineEdit>(dialog, "Dest")->setText(native(u"/csv"_s));
  // The settings file is replaced by a rename; the main window's fields are
  // read at that moment.
  static TextBox* fields[2];
  // The lambda below captures nothing, so it can reach only objects of static storage. Static data
  // outlives the test, hence the clear() before use.
  static QStringList shown;
  fields[0] = child<TextBox>(mainWindow_, "Src");
  fields[1] = child<TextBox>(mainWindow_, "Dest");
  shown.clear();
  // file_calls() gives access to the table in use, so a copy is kept to put back.
  const vemaru::FileCalls saved = vemaru::file_calls();
  // Notes both fields and then does the real rename, so the file still ends up written and can be
  // read below.
  vemaru::file_calls().rename = [](const char* from, const char* to) {
    shown << fields[0]->text() << fields[1]->text();
    return std::rename(from, to);
  };
  QTest::mouseClick(child<SSCommand>(dialog, "okcmd"), Qt::LeftButton);
  // Put back before the first check, because a failing QCOMPARE leaves the function at once and
  // later tests would run with the replaced call.
  vemaru::file_calls() = saved;
  // Exactly two entries, so this also fails if no rename took place or if there was more than one.
  QCOMPARE(shown, (QStringList{native(u"/new/*.txt"_s), native(u"/csv/*.csv"_s)}));
  QVERIFY(folder_->readSettings().contains(nativeBytes("\r\nSRCPATH=/new/\r\nDESTPATH=/csv/\r\n")));
#endif
}

void OptionsTest::cancelAndEscRewriteTheUnchangedSettings_data() {
  QTest::addColumn<bool>("esc");
  QTest::newRow("Cancel") << false;
  QTest::newRow("Esc") << true;
}

void OptionsTest::cancelAndEscRewriteTheUnchangedSettings() {
  QFETCH(bool, esc);
  // Set beforehand so that the check below can see Cancel and Esc clear it.
  folder_->program.settingsSaved = true;
  const vemaru::Settings before = folder_->program.settings;
  options* dialog = openDialog();
  QVERIFY(dialog);
  QPointer<options> alive = dialog;
  child<QLineEdit>(dialog, "Src")->setText(native(u"/changed/"_s));
  child<SSCheck>(dialog, "DelFile")->setChecked(true);
  if (esc)
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  else
    QTest::mouseClick(child<SSCommand>(dialog, "cancelcmd"), Qt::LeftButton);
  vemaru::testing::flushDeletes();
  QVERIFY(!alive);
  QVERIFY(folder_->program.settings == before);
  QVERIFY(!folder_->program.settingsSaved);
  // The file was written, as the missing comment line shows, but from the old values: ONELINE is
  // still 2, and neither /changed/ nor the ticked DelFile got in.
  QCOMPARE(folder_->readSettings(),
           nativeBytes("ONELINE=2\r\nSRCPATH=/in/\r\nDESTPATH=/out/\r\nDELSRC=0\r\nBOOTEXCEL=1\r\n"
                       "EXCELPATH=/office/\r\n"));
  QCOMPARE(child<TextBox>(mainWindow_, "Src")->text(), native(u"/in/*.txt"_s));
}

void OptionsTest::theCloseBoxOnlyCloses() {
  // Set here so that the check at the end can tell that closing leaves the flag alone, unlike
  // Cancel.
  folder_->program.settingsSaved = true;
  options* dialog = openDialog();
  QVERIFY(dialog);
  QPointer<options> alive = dialog;
  child<QLineEdit>(dialog, "Src")->setText(native(u"/changed/"_s));
  dialog->close();
  vemaru::testing::flushDeletes();
  QVERIFY(!alive);
  // Byte for byte the file from init(), comment line included, so nothing was written.
  QCOMPARE(folder_->readSettings(), kSettings);
  QVERIFY(folder_->program.settingsSaved);
  QCOMPARE(folder_->program.settings.srcPath, native("/in/"));
}

void OptionsTest::aSettingsFileThatCannotBeWrittenIsReported() {
  options* dialog = openDialog();
  QVERIFY(dialog);
  // A folder where the file should be: the rename over it fails.
  QFile::remove(folder_->path(u"vemaru.ini"_s));
  // The file has to be removed first, since mkdir() fails when the name is taken.
  QVERIFY(QDir(folder_->dir.path()).mkdir(u"vemaru.ini"_s));
  child<QLineEdit>(dialog, "Src")->setText(native(u"/new/"_s));
  QTest::mouseClick(child<SSCommand>(dialog, "okcmd"), Qt::LeftButton);
  const auto& messages = folder_->services.messages;
  QCOMPARE(messages.size(), std::size_t{1});
  QCOMPARE(messages[0].style, 16);
  QCOMPARE(messages[0].title, "設定の保存");
  const std::string path = folder_->file(u"vemaru.ini"_s);
  QVERIFY(
      messages[0].text.starts_with("設定ファイル (" + path + ") に書き込めませんでした.\r\n\r\n"));
  // The fixed wording around the path takes 60 bytes in UTF-8: 17 Japanese characters of three
  // bytes, five ASCII characters and two line ends of two bytes each. A longer text must therefore
  // go on with a reason.
  QVERIFY(messages[0].text.size() > path.size() + 60);  // and the reason
  // The new values hold for this run; nothing reloads the old ones.
  QCOMPARE(folder_->program.settings.srcPath, native("/new/"));
  // After a successful OK this flag is true, so here it tells that the values in memory did not
  // reach the file.
  QVERIFY(!folder_->program.settingsSaved);
}

void OptionsTest::theBrowseButtonsOpenTheFolderBrowser_data() {
  QTest::addColumn<QString>("button");
  // Tells the browser which of the three folder fields it was opened for; a button wired to the
  // wrong field shows up as a wrong target.
  QTest::addColumn<refine::Target>("target");
  QTest::newRow("refSrc") << u"refSrc"_s << refine::Target::Src;
  QTest::newRow("refDest") << u"refDest"_s << refine::Target::Dest;
  QTest::newRow("refExcel") << u"refExcel"_s << refine::Target::Exl;
}

void OptionsTest::theBrowseButtonsOpenTheFolderBrowser() {
  QFETCH(QString, button);
  QFETCH(refine::Target, target);
  options* dialog = openDialog();
  QVERIFY(dialog);
  // The click returns with the browser still open, so it can be examined straight away; cleanup()
  // unloads it afterwards.
  QTest::mouseClick(dialog->findChild<vemaru::SSCommand*>(button), Qt::LeftButton);
  auto* browser = shownForm<refine>();
  QVERIFY(browser);
  QCOMPARE(browser->target(), target);
  // The browser must be modal, so that the dialog beneath can't be used while a folder is being
  // chosen.
  QCOMPARE(QApplication::activeModalWidget(), browser);
}

// The moc code for OptionsTest has to follow its declaration, which is in this source file and not
// in a header.
QTEST_MAIN(OptionsTest)
#include "test_options.moc"
