/*
 * Exercises vemaru::CommonDialog: how it turns its filter string into Qt name filters, what its
 * open dialog shows, what it leaves in fileName, and the help window it opens. showOpen comes back
 * once the dialog has been answered, so a test first starts a timer with whenShown and keeps it in
 * a local; the timer then finds the modal dialog, runs a callback on it and accepts or rejects it.
 * initTestCase has to run first, because the callbacks look up child widgets that exist just in
 * Qt's own dialog. The tests that open a dialog share one temporary folder and leave its files as
 * they are.
 */
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <memory>

#include "toolkit/common_dialog.h"
#include "toolkit/help_window.h"
#include "toolkit/toolkit.h"

using namespace Qt::Literals::StringLiterals;
using vemaru::CommonDialog;

class CommonDialogTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void filtersBecomeQtNameFilters_data();
  void filtersBecomeQtNameFilters();
  void theOpenDialogShowsTheTitleFolderAndDescriptions();
  void cancellingLeavesTheFileNameAsItWas();
  void choosingAFileGivesItsFullPath();
  void anAnswerStandsInForThePlatformsDialog();
  void helpShowsTheProgramsOwnJapaneseHelp();

 private:
  // Runs check on the file dialog once it shows, then closes it with accept,
  // for as long as the returned timer lives.
  // Types name into the dialog's file name box, as a person would.
  static std::function<void(QFileDialog&)> typeName(const QString& name);
  std::unique_ptr<QTimer> whenShown(std::function<void(QFileDialog&)> check, bool accept);

  // Lives as long as the test object, so the files made once in initTestCase serve all the tests,
  // and the folder goes when the object does.
  QTemporaryDir dir_;
};

void CommonDialogTest::initTestCase() {
  // Qt's own dialog, which a test can fill in and answer: on Windows QFileDialog
  // shows the system's dialog, which only a person can.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QFile(dir_.filePath(u"a.txt"_s)).open(QIODevice::WriteOnly);
  QFile(dir_.filePath(u"b.csv"_s)).open(QIODevice::WriteOnly);
}

// The filter alternates descriptions and patterns between "|" signs, and each pair becomes one
// "description (patterns)" entry. In "文書|*.txt;*.doc" the semicolon turns into the space Qt
// expects, giving "文書 (*.txt *.doc)".
void CommonDialogTest::filtersBecomeQtNameFilters_data() {
  QTest::addColumn<QString>("filter");
  QTest::addColumn<QStringList>("nameFilters");
  QTest::newRow("source") << u"*.txt(OASYS→DOS変換ファイル)|*.txt|*.*(すべてのファイル)|*.*"_s
                          << QStringList{u"*.txt(OASYS→DOS変換ファイル) (*.txt)"_s,
                                         u"*.*(すべてのファイル) (*.*)"_s};
  QTest::newRow("destination, quotes and comma in the description")
      << u"*.csv(カンマ\",\"区切りファイル)|*.csv|*.*(すべてのファイル)|*.*"_s
      << QStringList{u"*.csv(カンマ\",\"区切りファイル) (*.csv)"_s,
                     u"*.*(すべてのファイル) (*.*)"_s};
  QTest::newRow("several patterns")
      << u"文書|*.txt;*.doc"_s << QStringList{u"文書 (*.txt *.doc)"_s};
  // A description at the end has no pattern to pair with, so it yields no entry.
  QTest::newRow("a description without its pattern") << u"文書"_s << QStringList{};
}

void CommonDialogTest::filtersBecomeQtNameFilters() {
  QFETCH(QString, filter);
  QFETCH(QStringList, nameFilters);
  QCOMPARE(CommonDialog::nameFilters(filter), nameFilters);
}

std::function<void(QFileDialog&)> CommonDialogTest::typeName(const QString& name) {
  return [name](QFileDialog& files) {
    // "fileNameEdit" is the object name inside Qt's own dialog. A failed QVERIFY leaves just this
    // lambda, and whenShown still sends its answer.
    auto* box = files.findChild<QLineEdit*>(u"fileNameEdit"_s);
    QVERIFY(box);
    box->setText(name);
  };
}

std::unique_ptr<QTimer> CommonDialogTest::whenShown(std::function<void(QFileDialog&)> check,
                                                    bool accept) {
  // The dialog fills its file list on a thread of its own and may reset its
  // selection when the list arrives, so the check and the answer repeat
  // until the dialog has closed.
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(10);
  connect(timer.get(), &QTimer::timeout, this, [check, accept] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    // The timer also ticks before the dialog is up and after it has closed; those ticks do
    // nothing.
    if (!dialog) return;
    check(*dialog);
    // Called by name because QFileDialog declares accept as protected.
    QMetaObject::invokeMethod(dialog, accept ? "accept" : "reject");
  });
  timer->start();
  return timer;
}

void CommonDialogTest::theOpenDialogShowsTheTitleFolderAndDescriptions() {
  QWidget owner;
  CommonDialog dialog(&owner);
  dialog.fileName = u"*.csv"_s;
  dialog.dialogTitle = u"変換先のデータファイルの指定"_s;
  dialog.filter = u"*.csv(カンマ\",\"区切りファイル)|*.csv|*.*(すべてのファイル)|*.*"_s;
  // The separator at the end must not change the folder that opens; the comparison below is with
  // the path without it.
  dialog.initDir = dir_.path() + vemaru::pathSeparator();
  dialog.flags = vemaru::kOpenReadOnly;
  QString title;
  QString folder;
  QStringList shown;
  bool readOnly = false;
  // The callback writes to the locals above by reference. The timer is declared after them, so it
  // is destroyed before them.
  const auto answering = whenShown(
      [&](QFileDialog& files) {
        title = files.windowTitle();
        folder = files.directory().absolutePath();
        readOnly = files.testOption(QFileDialog::ReadOnly);
        if (auto* types = files.findChild<QComboBox*>(u"fileTypeCombo"_s))
          for (int i = 0; i < types->count(); ++i) shown << types->itemText(i);
      },
      false);
  dialog.showOpen();
  QCOMPARE(title, u"変換先のデータファイルの指定"_s);
  QCOMPARE(folder, QDir(dir_.path()).absolutePath());
  // The type box shows the bare descriptions, without the " (*.csv)" that nameFilters appends.
  QCOMPARE(shown, (QStringList{u"*.csv(カンマ\",\"区切りファイル)"_s, u"*.*(すべてのファイル)"_s}));
  QVERIFY(readOnly);
}

void CommonDialogTest::cancellingLeavesTheFileNameAsItWas() {
  CommonDialog dialog(nullptr);
  dialog.fileName = u"*.txt"_s;
  dialog.initDir = dir_.path();
  // The name is typed and then the dialog is rejected, so a fileName taken from the box instead of
  // from the result would show up here.
  const auto answering = whenShown(typeName(u"a.txt"_s), false);
  dialog.showOpen();
  QCOMPARE(dialog.fileName, u"*.txt"_s);
}

void CommonDialogTest::choosingAFileGivesItsFullPath() {
  CommonDialog dialog(nullptr);
  dialog.fileName = u"*.txt"_s;
  dialog.filter = u"*.txt(OASYS→DOS変換ファイル)|*.txt|*.*(すべてのファイル)|*.*"_s;
  dialog.initDir = dir_.path();
  const auto answering = whenShown(typeName(u"a.txt"_s), true);
  dialog.showOpen();
  QCOMPARE(dialog.fileName, QDir::toNativeSeparators(dir_.filePath(u"a.txt"_s)));
}

void CommonDialogTest::anAnswerStandsInForThePlatformsDialog() {
  CommonDialog dialog(nullptr);
  dialog.fileName = u"*.txt"_s;
  QString askedWith;
  // With an answer set, showOpen asks this function and no timer is needed to close a dialog. The
  // function sees fileName as it stood before the call, and nullopt counts as a cancel.
  dialog.setOpenAnswer([&](const CommonDialog& asked) -> std::optional<QString> {
    askedWith = asked.fileName;
    return std::nullopt;
  });
  dialog.showOpen();
  QCOMPARE(askedWith, u"*.txt"_s);
  QCOMPARE(dialog.fileName, u"*.txt"_s);
  dialog.setOpenAnswer([](const CommonDialog&) { return std::optional<QString>(u"/x/a.txt"_s); });
  dialog.showOpen();
  // The answer is stored as given, with no change of separators.
  QCOMPARE(dialog.fileName, u"/x/a.txt"_s);
}

void CommonDialogTest::helpShowsTheProgramsOwnJapaneseHelp() {
  CommonDialog dialog(nullptr);
  // Called twice because the second call must show the same window again; the count below has to
  // be 1.
  dialog.showHelp();
  dialog.showHelp();
  vemaru::HelpWindow* help = nullptr;
  int windows = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<vemaru::HelpWindow*>(widget)) {
      help = window;
      ++windows;
    }
  QCOMPARE(windows, 1);
  QVERIFY(help->isVisible());
  const QString text = help->browser()->toPlainText();
  for (const QString& topic : {u"変換のしかた"_s, u"１行毎の編集"_s, u"オプション"_s,
                               u"メッセージの意味"_s, u"変換元データファイルを指定して下さい."_s})
    QVERIFY2(text.contains(topic), qPrintable(topic));
  // Without this attribute cleared, an open help window would keep the application running after
  // its other windows had closed.
  QVERIFY(!help->testAttribute(Qt::WA_QuitOnClose));
  help->close();
}

QTEST_MAIN(CommonDialogTest)
#include "test_common_dialog.moc"
