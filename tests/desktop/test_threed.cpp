/*
 * Checks the panel, the command button and the check box by themselves, without any of the
 * program's forms. The panel tests read back properties and single pixels of a rendered image; the
 * other two send real key and mouse events and count the clicked signals that result.
 */
#include <QAccessible>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "toolkit/threed.h"

using namespace Qt::Literals::StringLiterals;
using vemaru::Bevel;
using vemaru::SSPanel;

// Lets the test's data columns hold a Bevel. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Bevel)

class ThreedTest : public QObject {
  Q_OBJECT
 private slots:
  void panelCaptionIsItsAccessibleName();
  void panelBevelsAreDrawnInside_data();
  void panelBevelsAreDrawnInside();
  void disabledPanelGreysItsText();
  void enterPressesACommandOnlyWhileItHasTheFocus();
  void checkClickCarriesTheNewValue();
};

void ThreedTest::panelCaptionIsItsAccessibleName() {
  SSPanel panel(u"データファイル"_s, nullptr);
  // The caption is changed after construction, so an accessible name fixed by the constructor
  // would show up here.
  panel.setCaption(u"変換後の動作指示"_s);
  QCOMPARE(panel.caption(), u"変換後の動作指示"_s);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&panel);
  QVERIFY(accessible);
  QCOMPARE(accessible->text(QAccessible::Name), u"変換後の動作指示"_s);
}

void ThreedTest::panelBevelsAreDrawnInside_data() {
  QTest::addColumn<Bevel>("outer");
  QTest::addColumn<Bevel>("inner");
  QTest::addColumn<QColor>("topLeft");
  QTest::addColumn<QColor>("bottomRight");
  QTest::addColumn<QColor>("innerTopLeft");
  const QColor white = Qt::white;
  const QColor dark(0x80, 0x80, 0x80);
  const QColor back(0, 0, 0xFF);
  QTest::newRow("flat") << Bevel::None << Bevel::None << back << back << back;
  QTest::newRow("raised") << Bevel::Raised << Bevel::None << white << dark << back;
  QTest::newRow("inset") << Bevel::Inset << Bevel::None << dark << white << back;
  // The outer bevel takes the outermost pixels and the inner one starts a pixel further in. Raised
  // is white at its top left, inset is dark there, hence white at (0, 0) and dark at (1, 1).
  QTest::newRow("raised outside, inset inside")
      << Bevel::Raised << Bevel::Inset << white << dark << dark;
}

void ThreedTest::panelBevelsAreDrawnInside() {
  QFETCH(Bevel, outer);
  QFETCH(Bevel, inner);
  QFETCH(QColor, topLeft);
  QFETCH(QColor, bottomRight);
  QFETCH(QColor, innerTopLeft);
  SSPanel panel(QString(), nullptr);
  panel.setColors(Qt::white, QColor(0, 0, 0xFF));
  panel.setBevels(outer, inner);
  // With 40 by 20 pixels, (39, 19) is the bottom right corner and (20, 10) lies clear of both
  // bevels.
  panel.resize(40, 20);
  // grab renders the panel without it being shown.
  const QImage image = panel.grab().toImage();
  QCOMPARE(image.pixelColor(0, 0), topLeft);
  QCOMPARE(image.pixelColor(39, 19), bottomRight);
  QCOMPARE(image.pixelColor(1, 1), innerTopLeft);
  QCOMPARE(image.pixelColor(20, 10), QColor(0, 0, 0xFF));
}

void ThreedTest::disabledPanelGreysItsText() {
  SSPanel panel(u"Excel へのパス"_s, nullptr);
  panel.setColors(QColor(0x80, 0, 0), QColor(0xC0, 0xC0, 0xC0));
  QCOMPARE(panel.foreColor(), QColor(0x80, 0, 0));
  QCOMPARE(panel.backColor(), QColor(0xC0, 0xC0, 0xC0));
  // Only a difference from the normal text colour is asked for, not a particular grey.
  QVERIFY(panel.palette().color(QPalette::Disabled, QPalette::WindowText) != QColor(0x80, 0, 0));
}

void ThreedTest::enterPressesACommandOnlyWhileItHasTheFocus() {
  QDialog dialog;
  auto* box = new QLineEdit(&dialog);
  auto* command = new vemaru::SSCommand(u"ＯＫ"_s, &dialog);
  command->move(0, 40);
  dialog.show();
  dialog.activateWindow();
  // Key focus exists only in an active window, so this wait must come before the focus is set.
  QVERIFY(QTest::qWaitForWindowActive(&dialog));
  box->setFocus();
  QSignalSpy clicks(command, &QPushButton::clicked);
  QTest::keyClick(box, Qt::Key_Return);
  // In a QDialog, Enter in a line edit normally presses an auto-default button. Here it must
  // neither click the command nor close the dialog.
  QCOMPARE(clicks.count(), 0);
  QVERIFY(dialog.isVisible());
  command->setFocus();
  QTest::keyClick(command, Qt::Key_Return);
  QCOMPARE(clicks.count(), 1);
  QTest::keyClick(command, Qt::Key_Space);
  QCOMPARE(clicks.count(), 2);
}

void ThreedTest::checkClickCarriesTheNewValue() {
  vemaru::SSCheck check(u"Microsoft Excel を起動する."_s, nullptr);
  check.show();
  QSignalSpy clicks(&check, &QCheckBox::clicked);
  // Six pixels from the left and halfway down, the click lands on the indicator.
  QTest::mouseClick(&check, Qt::LeftButton, {}, QPoint(6, check.height() / 2));
  QTest::mouseClick(&check, Qt::LeftButton, {}, QPoint(6, check.height() / 2));
  QCOMPARE(clicks.count(), 2);
  // The signal carries the state after the click: true for the first, false for the second.
  QCOMPARE(clicks.at(0).at(0).toBool(), true);
  QCOMPARE(clicks.at(1).at(0).toBool(), false);
  QVERIFY(!check.isChecked());
}

QTEST_MAIN(ThreedTest)
#include "test_threed.moc"
