/*
 * Drives the about box, opened from the main window's menu, and checks its look and what happens
 * when it closes. Opening the box makes the main window go away, and closing it must bring up
 * exactly one new main window that has read the settings again. To prove this, openBox first types
 * file names that no setting would give, and the closing test rewrites the settings while the box
 * is open.
 */
#include <QPointer>
#include <QTest>

#include "forms/convert.h"
#include "forms/version.h"
#include "toolkit/toolkit.h"
#include "vemaru/version.h"
#include "window_test.h"

using namespace Qt::Literals::StringLiterals;
using vemaru::SSCommand;
using vemaru::SSPanel;
using vemaru::TextBox;
using vemaru::forms::convert;
using vemaru::forms::version;
using vemaru::testing::child;
using vemaru::testing::ProgramFolder;
using vemaru::testing::shownForm;

class VersionTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void everyControlIsBuiltFromTheTable_data();
  void everyControlIsBuiltFromTheTable();
  void theTableHoldsEveryControl();
  void controlsStandWhereTheFormWasDrawn_data();
  void controlsStandWhereTheFormWasDrawn();
  void theBoxHasItsFrameFontsAndColours();
  void closingOpensAFreshMainWindow_data();
  void closingOpensAFreshMainWindow();
  void otherKeysDoNothing();

 private:
  version* openBox();

  // Outlives the windows of a test: init makes it before the first one, and cleanup drops it after
  // unloadAll.
  std::unique_ptr<ProgramFolder> folder_;
};

void VersionTest::init() {
  folder_ = std::make_unique<ProgramFolder>();
  folder_->writeSettings("SRCPATH=/in/\r\nDESTPATH=/out/\r\n");
}

void VersionTest::cleanup() {
  vemaru::testing::unloadAll();
  folder_.reset();
}

// Opens a main window, fills in its fields and triggers the menu entry. Returns the about box, or
// null if none is showing; a box that does not become active in time only gives a warning.
version* VersionTest::openBox() {
  auto* mainWindow = new convert(folder_->program, folder_->services);
  mainWindow->show();
  // Names of single files, unlike the *.txt and *.csv patterns of a freshly loaded window, so
  // leftover fields would be noticed.
  child<TextBox>(mainWindow, "Src")->setText(u"/in/chosen.txt"_s);
  child<TextBox>(mainWindow, "Dest")->setText(u"/out/chosen.csv"_s);
  child<QAction>(mainWindow, "mnuver")->trigger();
  // Carries out pending deletions, so the old main window should be gone when the caller looks for
  // one. Don't use mainWindow after this.
  vemaru::testing::flushDeletes();
  auto* box = shownForm<version>();
  if (box) {
    box->activateWindow();
    if (!QTest::qWaitForWindowActive(box, vemaru::testing::kActivationWait))
      qWarning("the about box did not become active");
  }
  return box;
}

// One row per table entry, passed as an index and named after the control, so a failure tells
// which control is wrong.
void VersionTest::everyControlIsBuiltFromTheTable_data() {
  QTest::addColumn<int>("row");
  const auto table = version::controlTable();
  for (int row = 0; row < int(table.size()); ++row)
    QTest::newRow(qPrintable(table[row].name.toString())) << row;
}

void VersionTest::everyControlIsBuiltFromTheTable() {
  QFETCH(int, row);
  version* box = openBox();
  vemaru::testing::verifyBuilt(box, version::controlTable()[row]);
}

void VersionTest::theTableHoldsEveryControl() {
  version* box = openBox();
  vemaru::testing::verifyTableHoldsEveryControl(box, version::controlTable());
}

// A few places and captions as the form was drawn, written out apart from the
// form's table, so that a wrong row of the table shows.
void VersionTest::controlsStandWhereTheFormWasDrawn_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QRect>("twips");
  // Left, top, width and height in twips; at 96 dpi this panel stands at 38, 5 and measures 200 by
  // 30 pixels.
  QTest::newRow("SSPanel1") << u"SSPanel1"_s << u"Vemaru ver1.1"_s << QRect(570, 75, 3000, 450);
  QTest::newRow("okcmd") << u"okcmd"_s << u"OK"_s << QRect(1695, 1620, 810, 420);
}

void VersionTest::controlsStandWhereTheFormWasDrawn() {
  QFETCH(QString, name);
  QFETCH(QString, caption);
  QFETCH(QRect, twips);
  version* box = openBox();
  vemaru::testing::verifyControl(box, name, caption, twips);
}

void VersionTest::theBoxHasItsFrameFontsAndColours() {
  version* box = openBox();
  QVERIFY(box);
  const SSPanel* name = child<SSPanel>(box, "SSPanel1");
  QCOMPARE(name->caption(), u"Vemaru ver1.1"_s);
  QCOMPARE(box->objectName(), u"version"_s);
  QCOMPARE(box->windowTitle(), u"バージョン情報 ..."_s);
  // At 96 dpi, 274 by 142 pixels.
  QVERIFY(vemaru::testing::inTwips(QRect(QPoint(), box->size()), QRect(0, 0, 4110, 2130)));
  QVERIFY(!(box->windowFlags() & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                  Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
  QVERIFY(box->isModal());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // Centred across the screen, but with its middle at 40% of the height. On a screen 1080 high
  // with a box 142 high, the top is 432 - 71 = 361, give or take one pixel.
  QVERIFY(std::abs(box->x() - (screen.width() - box->width()) / 2) <= 1);
  QVERIFY(std::abs(box->y() - (0.4 * screen.height() - box->height() / 2.0)) <= 1);
  QCOMPARE(box->palette().color(QPalette::Window), QColor(0xC0, 0xC0, 0xC0));

  QCOMPARE(name->foreColor(), QColor(0xE0, 0xE0, 0xE0));
  QCOMPARE(name->backColor(), QColor(0, 0, 0xFF));
  QCOMPARE(name->font().pointSizeF(), 14.25);
  QVERIFY(name->font().bold());
  // The requested face may not be installed, so any family from its fallback list is accepted.
  QVERIFY(vemaru::fontFallbacks(u"Matura MT Script Capitals"_s)
              .contains(QFontInfo(name->font()).family()));
  QCOMPARE(name->bevelOuter(), vemaru::Bevel::Raised);
  QCOMPARE(name->bevelInner(), vemaru::Bevel::Inset);
  QCOMPARE(child<SSPanel>(box, "SSPanel4")->foreColor(), QColor(Qt::black));
  QCOMPARE(child<SSPanel>(box, "SSPanel4")->font().pointSizeF(), 8.25);
  QCOMPARE(child<SSPanel>(box, "SSPanel3")->foreColor(), QColor(0xFF, 0, 0));
  QCOMPARE(child<SSPanel>(box, "SSPanel3")->font().pointSizeF(), 7.5);
  QCOMPARE(child<SSPanel>(box, "SSPanel2")->font().pointSizeF(), 9.0);
  QVERIFY(child<SSPanel>(box, "SSPanel2")->font().underline());
  const SSCommand* okcmd = child<SSCommand>(box, "okcmd");
  QCOMPARE(okcmd->font().pointSizeF(), 9.0);
  // Were the button default or auto-default, Enter could press it while the focus is elsewhere in
  // the box.
  QVERIFY(!okcmd->isDefault() && !okcmd->autoDefault());
  for (const char* panel : {"SSPanel1", "SSPanel4", "SSPanel3", "SSPanel2"})
    QCOMPARE(child<SSPanel>(box, panel)->alignment(), Qt::AlignCenter);
}

void VersionTest::closingOpensAFreshMainWindow_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("OK") << u"OK"_s;
  QTest::newRow("Esc") << u"Esc"_s;
  // Closing the window directly must lead to the same result as the button and the key. In the
  // test this row is the final else, so a new row needs a branch of its own.
  QTest::newRow("closed by the window manager") << u"close"_s;
}

void VersionTest::closingOpensAFreshMainWindow() {
  QFETCH(QString, how);
  version* box = openBox();
  QVERIFY(box);
  // No main window may be left before the box closes, or the count below would not show that a new
  // one was made.
  QVERIFY(!shownForm<convert>());
  QPointer<version> alive = box;
  // Written while the box is open, so /again/ can appear only if the settings are read after this
  // point.
  folder_->writeSettings("SRCPATH=/again/\r\nDESTPATH=/out/\r\n");
  if (how == u"Esc"_s)
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  else if (how == u"OK"_s)
    QTest::mouseClick(child<SSCommand>(box, "okcmd"), Qt::LeftButton);
  else
    box->close();
  vemaru::testing::flushDeletes();
  QVERIFY(!alive);
  // Visible main windows are counted, since shownForm hands back a single one and would not reveal
  // a second.
  int mainWindows = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (qobject_cast<convert*>(widget) && widget->isVisible()) ++mainWindows;
  QCOMPARE(mainWindows, 1);
  auto* fresh = shownForm<convert>();
  // Loaded afresh: the settings again, the fields from them, Convert disabled.
  QCOMPARE(child<TextBox>(fresh, "Src")->text(), u"/again/*.txt"_s);
  QCOMPARE(child<TextBox>(fresh, "Dest")->text(), u"/out/*.csv"_s);
  // The form keeps the same path in srcFile, which must agree with the field.
  QCOMPARE(fresh->srcFile, "/again/*.txt");
  QVERIFY(!child<SSCommand>(fresh, "runcmd")->isEnabled());
}

void VersionTest::otherKeysDoNothing() {
  version* box = openBox();
  QVERIFY(box);
  // A letter and a function key are sent to whatever has the focus; neither may close the box or
  // bring the main window back.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_A);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
  QVERIFY(box->isVisible());
  QVERIFY(!shownForm<convert>());
}

QTEST_MAIN(VersionTest)
#include "test_version.moc"
