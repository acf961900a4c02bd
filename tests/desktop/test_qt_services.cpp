/*
 * Checks the message box service from two sides. One test lets setUpMessageBox fill a box that is
 * never shown and reads its parts back; the other runs QtServices::message_box for real and
 * answers it with a simulated key. Both take rows of plain int styles, cast to MessageStyle at the
 * call.
 */
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "toolkit/qt_services.h"

using namespace Qt::Literals::StringLiterals;
using vemaru::MessageAnswer;

class QtServicesTest : public QObject {
  Q_OBJECT
 private slots:
  void eachStyleHasItsIconAndButtons_data();
  void eachStyleHasItsIconAndButtons();
  void theKeysAnswerAsOnTheDesktop_data();
  void theKeysAnswerAsOnTheDesktop();
};

void QtServicesTest::eachStyleHasItsIconAndButtons_data() {
  QTest::addColumn<int>("style");
  QTest::addColumn<int>("icon");
  QTest::addColumn<QStringList>("buttons");
  QTest::newRow("16: stop") << 16 << int(QMessageBox::Critical) << QStringList{u"OK"_s};
  QTest::newRow("48: exclamation") << 48 << int(QMessageBox::Warning) << QStringList{u"OK"_s};
  QTest::newRow("36: question") << 36 << int(QMessageBox::Question)
                                << QStringList{u"はい(&Y)"_s, u"いいえ(&N)"_s};
}

void QtServicesTest::eachStyleHasItsIconAndButtons() {
  QFETCH(int, style);
  QFETCH(int, icon);
  QFETCH(QStringList, buttons);
  QMessageBox box;
  vemaru::setUpMessageBox(box, u"変換が終了しました.\r\n\r\n処理を続行しますか."_s,
                          vemaru::MessageStyle(style), u"処理続行"_s);
  QCOMPARE(box.windowTitle(), u"処理続行"_s);
  // The two CR LF pairs that went in must come back as bare line feeds.
  QCOMPARE(box.text(), u"変換が終了しました.\n\n処理を続行しますか."_s);
  QCOMPARE(box.textFormat(), Qt::PlainText);
  QCOMPARE(int(box.icon()), icon);
  QStringList captions;
  for (QAbstractButton* button : box.buttons()) captions << button->text();
  // Both lists are sorted because the order of box.buttons() is not under test, only which
  // captions are there.
  captions.sort();
  buttons.sort();
  QCOMPARE(captions, buttons);
}

void QtServicesTest::theKeysAnswerAsOnTheDesktop_data() {
  QTest::addColumn<int>("style");
  QTest::addColumn<Qt::Key>("key");
  QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
  QTest::addColumn<MessageAnswer>("answer");
  const Qt::KeyboardModifiers none;
  QTest::newRow("Enter on a question is Yes") << 36 << Qt::Key_Return << none << MessageAnswer::yes;
  QTest::newRow("Esc on a question is No") << 36 << Qt::Key_Escape << none << MessageAnswer::no;
  QTest::newRow("Alt+N on a question is No")
      << 36 << Qt::Key_N << Qt::KeyboardModifiers(Qt::AltModifier) << MessageAnswer::no;
  QTest::newRow("Enter on a stop message is OK")
      << 16 << Qt::Key_Return << none << MessageAnswer::ok;
  QTest::newRow("Esc on an exclamation is OK") << 48 << Qt::Key_Escape << none << MessageAnswer::ok;
}

void QtServicesTest::theKeysAnswerAsOnTheDesktop() {
  QFETCH(int, style);
  QFETCH(Qt::Key, key);
  QFETCH(Qt::KeyboardModifiers, modifiers);
  QFETCH(MessageAnswer, answer);
  bool pressed = false;
  // The timer has to run before message_box is called: its ticks arrive while that call is
  // waiting, and only from there can the key be sent.
  auto* timer = new QTimer(this);
  timer->setInterval(10);
  connect(timer, &QTimer::timeout, this, [&, timer] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A tick that finds no active message box yet just returns, and the next one, 10 ms later,
    // tries again.
    if (!box || !QTest::qWaitForWindowActive(box)) return;
    // Stopped before the key goes out, so one box gets one key. deleteLater is used because this
    // code runs inside the timer's own signal.
    timer->stop();
    timer->deleteLater();
    pressed = true;
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : box;
    QTest::keyClick(focus, key, modifiers);
  });
  timer->start();
  vemaru::QtServices services;
  QCOMPARE(services.message_box("変換先データファイル (/a/b.csv) はすでに存在しています.",
                                vemaru::MessageStyle(style), "変換先データファイル"),
           answer);
  // Shows that the answer came after the simulated key, not from a box that closed by itself.
  QVERIFY(pressed);
}

QTEST_MAIN(QtServicesTest)
#include "test_qt_services.moc"
