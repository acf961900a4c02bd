/*
 * Drives the folder browser the way a user reaches it: init opens the options dialog from the main
 * window's menu, and openBrowser clicks one of that dialog's reference buttons. The tests then
 * work the browser's controls and read the result in the dialog's fields or in the messages kept
 * by the program folder's services. Settings and current directory are set before any window
 * opens, since the expected texts derive from them.
 */
#include <QTest>

#include "forms/convert.h"
#include "forms/options.h"
#include "forms/refine.h"
#include "toolkit/toolkit.h"
#include "window_test.h"

using namespace Qt::Literals::StringLiterals;
using vemaru::DirListBox;
using vemaru::DriveListBox;
using vemaru::SSCommand;
using vemaru::SSPanel;
using vemaru::forms::refine;
using vemaru::testing::child;
using vemaru::testing::ProgramFolder;
using vemaru::testing::shownForm;

class RefineTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void everyControlIsBuiltFromTheTable_data();
  void everyControlIsBuiltFromTheTable();
  void theTableHoldsEveryControl();
  void controlsStandWhereTheFormWasDrawn_data();
  void controlsStandWhereTheFormWasDrawn();
  void theFormHasItsFrameAndLook();
  void loadShowsTheProgramsFolderAndTheCurrentDirectory();
  void okHandsTheFolderToTheFieldOfItsTarget_data();
  void okHandsTheFolderToTheFieldOfItsTarget();
  void openingAFolderShowsItWithTheSeparator();
  void aDriveThatCannotBeReadIsReported();
  void escClosesFromEveryControl_data();
  void escClosesFromEveryControl();
  void cancelHandsNothingBack();

 private:
  refine* openBrowser(const QString& button = u"refSrc"_s);

  // Holds the program and services handed to the main window, so cleanup drops it only after
  // unloadAll.
  std::unique_ptr<ProgramFolder> folder_;
  // Found anew by init for each test; not owned here.
  vemaru::forms::options* dialog_ = nullptr;
  // The process's directory before init changed it. It is shared by the whole test program, so
  // cleanup must put it back.
  QString cwd_;
};

// QtTest runs this before each test and each data row, so no row sees the fields or folders left
// by another.
void RefineTest::init() {
  folder_ = std::make_unique<ProgramFolder>();
  // The tests of Esc and Cancel later look for /in/ and /out/ in the fields, so these values must
  // stay in step with them.
  folder_->writeSettings("SRCPATH=/in/\r\nDESTPATH=/out/\r\nBOOTEXCEL=1\r\nEXCELPATH=/office/\r\n");
  QDir(folder_->dir.path()).mkpath(u"work/sub"_s);
  cwd_ = QDir::currentPath();
  // Set before any window opens, because the browser is expected to show this directory when it
  // loads.
  QDir::setCurrent(folder_->path(u"work"_s));
  auto* mainWindow = new vemaru::forms::convert(folder_->program, folder_->services);
  mainWindow->show();
  child<QAction>(mainWindow, "mnuopt")->trigger();
  dialog_ = shownForm<vemaru::forms::options>();
}

void RefineTest::cleanup() {
  vemaru::testing::unloadAll();
  // Leaves the program folder before it is dropped. Otherwise the next init could record a
  // vanished directory in cwd_, and Windows refuses to delete a directory that is still current.
  QDir::setCurrent(cwd_);
  folder_.reset();
}

// Clicks the named button of the options dialog and returns the browser that shows, or null if
// none does. A browser that does not become active in time gives only a warning, so tests that
// need no keyboard focus can still run.
refine* RefineTest::openBrowser(const QString& button) {
  QTest::mouseClick(dialog_->findChild<vemaru::SSCommand*>(button), Qt::LeftButton);
  auto* browser = shownForm<refine>();
  if (browser) {
    browser->activateWindow();
    if (!QTest::qWaitForWindowActive(browser, vemaru::testing::kActivationWait))
      qWarning("the folder browser did not become active");
  }
  return browser;
}

// Makes one row per table entry, tagged with the control's name. Only the index travels as data;
// the test fetches the table again and looks the entry up.
void RefineTest::everyControlIsBuiltFromTheTable_data() {
  QTest::addColumn<int>("row");
  const auto table = refine::controlTable();
  for (int row = 0; row < int(table.size()); ++row)
    QTest::newRow(qPrintable(table[row].name.toString())) << row;
}

void RefineTest::everyControlIsBuiltFromTheTable() {
  QFETCH(int, row);
  refine* browser = openBrowser();
  vemaru::testing::verifyBuilt(browser, refine::controlTable()[row]);
}

void RefineTest::theTableHoldsEveryControl() {
  refine* browser = openBrowser();
  vemaru::testing::verifyTableHoldsEveryControl(browser, refine::controlTable());
}

// A few places and captions as the form was drawn, written out apart from the
// form's table, so that a wrong row of the table shows.
void RefineTest::controlsStandWhereTheFormWasDrawn_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QRect>("twips");
  // Rectangles are left, top, width and height in twips. At 96 dpi, 15 twips make a pixel, so
  // okcmd's 2700, 1695, 750, 375 comes to 180, 113, 50, 25 pixels.
  QTest::newRow("Dir1") << u"Dir1"_s << QString() << QRect(150, 705, 2310, 1500);
  QTest::newRow("okcmd") << u"okcmd"_s << u"ＯＫ"_s << QRect(2700, 1695, 750, 375);
  QTest::newRow("SSPanel1") << u"SSPanel1"_s << u"指定パス"_s << QRect(75, 75, 810, 225);
}

void RefineTest::controlsStandWhereTheFormWasDrawn() {
  QFETCH(QString, name);
  QFETCH(QString, caption);
  QFETCH(QRect, twips);
  refine* browser = openBrowser();
  vemaru::testing::verifyControl(browser, name, caption, twips);
}

void RefineTest::theFormHasItsFrameAndLook() {
  refine* browser = openBrowser();
  QVERIFY(browser);
  QCOMPARE(browser->objectName(), u"refine"_s);
  QCOMPARE(browser->windowTitle(), u"パスの参照\u2026"_s);
  // At 96 dpi this is 245 by 180 pixels.
  QVERIFY(vemaru::testing::inTwips(QRect(QPoint(), browser->size()), QRect(0, 0, 3675, 2700)));
  // Equal limits mean that the user cannot resize the window.
  QCOMPARE(browser->minimumSize(), browser->maximumSize());
  const Qt::WindowFlags flags = browser->windowFlags();
  // The mask joins four hints, and the test fails if even one of them is set.
  QVERIFY(!(flags & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                     Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
  QVERIFY(!browser->parentWidget());  // a window of its own in the task bar
  QVERIFY(browser->isModal());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The form's centre belongs at 65% of the screen's width and 57% of its height. With a browser
  // 245 pixels wide on a screen of 1920, the left edge is 1248 - 122.5 = 1125.5, so the tolerance
  // of one pixel takes up the rounding to whole positions.
  QVERIFY(std::abs(browser->x() - (0.65 * screen.width() - browser->width() / 2.0)) <= 1);
  QVERIFY(std::abs(browser->y() - (0.57 * screen.height() - browser->height() / 2.0)) <= 1);
  QCOMPARE(browser->palette().color(QPalette::Window), QColor(0xC0, 0xC0, 0xC0));
  QLineEdit* text1 = child<QLineEdit>(browser, "Text1");
  QVERIFY(!text1->hasFrame());
  QVERIFY(!text1->isReadOnly());
  QCOMPARE(text1->palette().color(QPalette::Base), QColor(0xC0, 0xC0, 0xC0));
  QCOMPARE(child<SSPanel>(browser, "SSPanel1")->foreColor(), QColor(0x80, 0, 0));
  QCOMPARE(child<SSPanel>(browser, "SSPanel1")->font().pointSizeF(), 8.25);
  QCOMPARE(child<DirListBox>(browser, "Dir1")->palette().color(QPalette::Base), QColor(Qt::white));
  QCOMPARE(child<DriveListBox>(browser, "Drive1")->palette().color(QPalette::Text),
           QColor(Qt::black));
  QStringList order;
  QWidget* control = text1;
  // The focus chain is a ring, so the walk starts at Text1 and ends when it comes round again.
  // Widgets that Tab cannot reach are left out, as are those that are not direct children of the
  // browser, such as the inner parts of a list or the browser itself.
  do {
    if ((control->focusPolicy() & Qt::TabFocus) && control->parentWidget() == browser)
      order << control->objectName();
    control = control->nextInFocusChain();
  } while (control != text1);
  QCOMPARE(order, (QStringList{u"Text1"_s, u"Dir1"_s, u"Drive1"_s, u"okcmd"_s, u"cancelcmd"_s}));
}

// The two controls start from different places: Text1 from the program's folder, with a separator
// at the end, and Dir1 from the current directory that init set, without one.
void RefineTest::loadShowsTheProgramsFolderAndTheCurrentDirectory() {
  refine* browser = openBrowser();
  QVERIFY(browser);
  QCOMPARE(child<QLineEdit>(browser, "Text1")->text(),
           vemaru::testing::native(folder_->dir.path()) + vemaru::pathSeparator());
  QCOMPARE(child<DirListBox>(browser, "Dir1")->path(),
           QDir::toNativeSeparators(folder_->path(u"work"_s)));
}

void RefineTest::okHandsTheFolderToTheFieldOfItsTarget_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("field");
  QTest::newRow("src") << u"refSrc"_s << u"Src"_s;
  QTest::newRow("dest") << u"refDest"_s << u"Dest"_s;
  QTest::newRow("exl") << u"refExcel"_s << u"Exl"_s;
}

void RefineTest::okHandsTheFolderToTheFieldOfItsTarget() {
  QFETCH(QString, button);
  QFETCH(QString, field);
  // Read before the browser opens, so that the fields which are not the target can be compared
  // with their old text.
  QStringList before;
  for (const QString& name : {u"Src"_s, u"Dest"_s, u"Exl"_s})
    before << dialog_->findChild<QLineEdit*>(name)->text();
  refine* browser = openBrowser(button);
  QVERIFY(browser);
  // A QPointer turns null when its object is destroyed, so the later check proves that the browser
  // was deleted and not merely hidden.
  QPointer<refine> alive = browser;
  QTest::mouseClick(child<SSCommand>(browser, "okcmd"), Qt::LeftButton);
  vemaru::testing::flushDeletes();
  QVERIFY(!alive);
  const QStringList names{u"Src"_s, u"Dest"_s, u"Exl"_s};
  for (qsizetype i = 0; i < names.size(); ++i) {
    const QString text = dialog_->findChild<QLineEdit*>(names[i])->text();
    // In the "dest" row, Dest must now hold the program's folder with its separator, while Src and
    // Exl keep what they had.
    QCOMPARE(text, names[i] == field
                       ? vemaru::testing::native(folder_->dir.path()) + vemaru::pathSeparator()
                       : before[i]);
  }
}

void RefineTest::openingAFolderShowsItWithTheSeparator() {
  refine* browser = openBrowser();
  QVERIFY(browser);
  DirListBox* dir1 = child<DirListBox>(browser, "Dir1");
  // init made work/sub, and Dir1 starts in work. If the entry is not listed, value(0) yields null
  // and the next check stops the test.
  QListWidgetItem* sub = dir1->findItems(u"sub"_s, Qt::MatchExactly).value(0);
  QVERIFY(sub);
  dir1->setFocus();
  dir1->setCurrentItem(sub);
  QTest::keyClick(dir1, Qt::Key_Return);
  const QString expected =
      QDir::toNativeSeparators(folder_->path(u"work/sub"_s)) + vemaru::pathSeparator();
  QCOMPARE(child<QLineEdit>(browser, "Text1")->text(), expected);
  QVERIFY(browser->isVisible());  // Enter opens the folder, it does not press OK
  QTest::mouseClick(child<SSCommand>(browser, "okcmd"), Qt::LeftButton);
  // openBrowser clicks refSrc unless told otherwise, so the opened folder must arrive in Src.
  QCOMPARE(child<QLineEdit>(dialog_, "Src")->text(), expected);
}

void RefineTest::aDriveThatCannotBeReadIsReported() {
  refine* browser = openBrowser();
  QVERIFY(browser);
  DirListBox* dir1 = child<DirListBox>(browser, "Dir1");
  DriveListBox* drive1 = child<DriveListBox>(browser, "Drive1");
  // Path, drive and item count are kept to show that a failed change of drive leaves the lists as
  // they were.
  const QString before = dir1->path();
  const QString drive = drive1->drive();
  const int items = dir1->count();
  // The test never creates no-medium, so the new drive points to a folder that cannot be read.
  drive1->addDrive(folder_->path(u"no-medium"_s), u"FLOPPY"_s);
  // Choosing the last entry stands for the user picking the new drive. The message is checked
  // right after this line, so it has to be raised during the call.
  drive1->setCurrentIndex(drive1->count() - 1);
  const auto& messages = folder_->services.messages;
  QCOMPARE(messages.size(), std::size_t{1});
  QCOMPARE(messages[0].text, "フロッピィドライブの準備ができていません。");
  QCOMPARE(messages[0].style, 16);
  QCOMPARE(messages[0].title, "ドライブ指定");
  QCOMPARE(dir1->path(), before);
  QCOMPARE(dir1->count(), items);
  // The drive box must go back to its earlier drive too, or it would disagree with Dir1.
  QCOMPARE(drive1->drive(), drive);
  QCOMPARE(child<QLineEdit>(browser, "Text1")->text(),
           vemaru::testing::native(folder_->dir.path()) + vemaru::pathSeparator());
}

void RefineTest::escClosesFromEveryControl_data() {
  QTest::addColumn<QString>("focus");
  for (const QString& name : {u"Text1"_s, u"Dir1"_s, u"Drive1"_s, u"okcmd"_s, u"cancelcmd"_s})
    QTest::newRow(qPrintable(name)) << name;
}

void RefineTest::escClosesFromEveryControl() {
  QFETCH(QString, focus);
  refine* browser = openBrowser();
  QVERIFY(browser);
  QPointer<refine> alive = browser;
  auto* control = browser->findChild<QWidget*>(focus);
  control->setFocus();
  // Makes sure the focus really moved; without this a row could pass while Esc went to some other
  // control.
  QCOMPARE(QApplication::focusWidget(), control);
  QTest::keyClick(control, Qt::Key_Escape);
  vemaru::testing::flushDeletes();
  QVERIFY(!alive);
  // Still the text from SRCPATH: leaving with Esc hands no folder over.
  QCOMPARE(child<QLineEdit>(dialog_, "Src")->text(), u"/in/"_s);
  QVERIFY(dialog_->isVisible());  // Esc closed the browser only
}

// Opens the browser for Dest rather than Src, then expects the DESTPATH text to be untouched, the
// browser destroyed and no message raised.
void RefineTest::cancelHandsNothingBack() {
  refine* browser = openBrowser(u"refDest"_s);
  QVERIFY(browser);
  QPointer<refine> alive = browser;
  QTest::mouseClick(child<SSCommand>(browser, "cancelcmd"), Qt::LeftButton);
  vemaru::testing::flushDeletes();
  QVERIFY(!alive);
  QCOMPARE(child<QLineEdit>(dialog_, "Dest")->text(), u"/out/"_s);
  QVERIFY(folder_->services.messages.empty());
}

QTEST_MAIN(RefineTest)
#include "test_refine.moc"
