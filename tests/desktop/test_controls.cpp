/*
 * Exercises the toolkit's text box, directory list and drive list without any of the program's
 * forms. Before each test init builds a small folder tree, which the tests then drop, list or
 * select from. The controls are driven through the events and signals the desktop would cause, and
 * signal spies count what they report. A rule checked for both lists is that changed is emitted
 * when an entry is picked, but not when a path is refused or a drive is selected by code.
 */
#include <QDir>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "toolkit/controls.h"

using namespace Qt::Literals::StringLiterals;

class ControlsTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void aDroppedFileIsHandedOnNotTyped();
  void otherDropsAreLeftToTheTextBox_data();
  void otherDropsAreLeftToTheTextBox();
  void directoryListShowsAncestorsThenSubfolders();
  void openingAnEntryChangesThePath();
  void aFolderThatCannotBeReadChangesNothing();
  void driveListStartsWithTheRoot();
  void theDriveOfAPathIsTheDeepestRootHoldingIt();

 private:
  std::unique_ptr<QTemporaryDir> dir_;
};

// Runs before each test and each data row, and replacing dir_ removes the previous folder. The
// tree holds two subfolders in mixed case, a hidden folder and a plain file, so that a list
// showing too much is noticed.
void ControlsTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QDir(dir_->path()).mkpath(u"top/beta"_s);
  QDir(dir_->path()).mkpath(u"top/Alpha"_s);
  QDir(dir_->path()).mkpath(u"top/.hidden"_s);
  QFile(dir_->filePath(u"top/file.txt"_s)).open(QIODevice::WriteOnly);
}

namespace {

// Drops data on widget as the desktop does, and says whether it was taken.
bool drop(QWidget* widget, QMimeData* data) {
  QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &enter);
  // Qt sends a drop to a widget only if that widget accepted the drag on entry, so a refusal ends
  // the sequence here.
  if (!enter.isAccepted()) return false;
  QDropEvent dropped(QPointF(2, 2), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &dropped);
  return dropped.isAccepted();
}

QStringList texts(const QListWidget& list) {
  QStringList all;
  for (int i = 0; i < list.count(); ++i) all << list.item(i)->text();
  return all;
}

}  // namespace

void ControlsTest::aDroppedFileIsHandedOnNotTyped() {
  vemaru::TextBox box(nullptr);
  box.setText(u"*.txt"_s);
  box.show();
  QSignalSpy dropped(&box, &vemaru::TextBox::fileDropped);
  QMimeData data;
  const QString file = dir_->filePath(u"top/file.txt"_s);
  data.setUrls({QUrl::fromLocalFile(file)});
  // The same data also carries text, which a plain line edit would insert. The box still holding
  // "*.txt" afterwards shows that the file was reported through fileDropped instead.
  data.setText(QUrl::fromLocalFile(file).toString());
  QVERIFY(drop(&box, &data));
  QCOMPARE(dropped.count(), 1);
  QCOMPARE(dropped.at(0).at(0).toString(), QDir::toNativeSeparators(file));
  QCOMPARE(box.text(), u"*.txt"_s);
}

void ControlsTest::otherDropsAreLeftToTheTextBox_data() {
  QTest::addColumn<QStringList>("paths");
  QTest::newRow("two files") << QStringList{u"top/file.txt"_s, u"top/file.txt"_s};
  QTest::newRow("a folder") << QStringList{u"top"_s};
}

void ControlsTest::otherDropsAreLeftToTheTextBox() {
  QFETCH(QStringList, paths);
  vemaru::TextBox box(nullptr);
  box.show();
  QSignalSpy dropped(&box, &vemaru::TextBox::fileDropped);
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(dir_->filePath(path));
  data.setUrls(urls);
  // Whether the box takes the drop does not matter here; the rule is that fileDropped stays silent
  // for several files or for a folder.
  drop(&box, &data);
  QCOMPARE(dropped.count(), 0);
}

void ControlsTest::directoryListShowsAncestorsThenSubfolders() {
  vemaru::DirListBox list(nullptr);
  const QString top = QDir::toNativeSeparators(dir_->filePath(u"top"_s));
  QVERIFY(list.setPath(top));
  QCOMPARE(list.path(), top);
  // For "/tmp/x/top" the parts are tmp, x and top, so the expected list is "/", tmp, x, top,
  // Alpha, beta. The hidden folder and file.txt must not appear.
  QStringList parts = QDir::fromNativeSeparators(top).split(u'/', Qt::SkipEmptyParts);
#ifdef Q_OS_WIN
  // The first part is the drive ("C:"), which the list shows as its root.
  QStringList expected{parts.takeFirst() + u'\\'};
#else
  QStringList expected{u"/"_s};
#endif
  expected << parts << u"Alpha"_s << u"beta"_s;
  QCOMPARE(texts(list), expected);
  QCOMPARE(list.currentItem()->text(), u"top"_s);
}

void ControlsTest::openingAnEntryChangesThePath() {
  vemaru::DirListBox list(nullptr);
  const QString top = QDir::toNativeSeparators(dir_->filePath(u"top"_s));
  QVERIFY(list.setPath(top));
  QSignalSpy changed(&list, &vemaru::DirListBox::changed);
  // Emitting itemActivated stands for a double click or Enter on the entry. front() needs a match,
  // which the tree from init provides.
  emit list.itemActivated(list.findItems(u"beta"_s, Qt::MatchExactly).front());
  QCOMPARE(list.path(), QDir::toNativeSeparators(dir_->filePath(u"top/beta"_s)));
  QCOMPARE(changed.count(), 1);
  // Up again through an ancestor.
  emit list.itemActivated(list.findItems(u"top"_s, Qt::MatchExactly).front());
  QCOMPARE(list.path(), top);
  QCOMPARE(changed.count(), 2);
}

void ControlsTest::aFolderThatCannotBeReadChangesNothing() {
  vemaru::DirListBox list(nullptr);
  QVERIFY(list.setPath(dir_->filePath(u"top"_s)));
  const QStringList before = texts(list);
  QSignalSpy changed(&list, &vemaru::DirListBox::changed);
  // A missing folder and a plain file are both refused with false, and the path, the entries and
  // the signal count stay as they were.
  QVERIFY(!list.setPath(dir_->filePath(u"missing"_s)));
  QVERIFY(!list.setPath(dir_->filePath(u"top/file.txt"_s)));
  QCOMPARE(list.path(), QDir::toNativeSeparators(dir_->filePath(u"top"_s)));
  QCOMPARE(texts(list), before);
  QCOMPARE(changed.count(), 0);
}

void ControlsTest::driveListStartsWithTheRoot() {
  vemaru::DriveListBox drives(nullptr);
  QVERIFY(drives.count() >= 1);
  QCOMPARE(drives.drive(), QDir::rootPath());
  // An entry's data is the folder's path and its text is the label, so the folder check goes by
  // the data.
  for (int i = 0; i < drives.count(); ++i)
    QVERIFY2(QFileInfo(drives.itemData(i).toString()).isDir(), qPrintable(drives.itemText(i)));
}

void ControlsTest::theDriveOfAPathIsTheDeepestRootHoldingIt() {
  vemaru::DriveListBox drives(nullptr);
  drives.addDrive(dir_->path(), u"DATA"_s);
  // This root lies inside the one added before it, so a path below "top" belongs to both and the
  // deeper one must win.
  drives.addDrive(dir_->filePath(u"top"_s), {});
  QSignalSpy changed(&drives, &vemaru::DriveListBox::changed);
  drives.selectDriveOf(dir_->filePath(u"top/beta"_s));
  QCOMPARE(drives.drive(), dir_->filePath(u"top"_s));
  // "topless" begins with the letters of "top" but lies beside it. The match must therefore go by
  // whole folder names, which leaves the outer root.
  drives.selectDriveOf(dir_->filePath(u"topless"_s));
  QCOMPARE(drives.drive(), dir_->path());
  QCOMPARE(drives.currentText(), QDir::toNativeSeparators(dir_->path()) + u" [DATA]"_s);
  // selectDriveOf moved the selection twice without a signal; the change of index below does emit
  // one.
  QCOMPARE(changed.count(), 0);
  drives.setCurrentIndex(0);
  QCOMPARE(changed.count(), 1);
}

QTEST_MAIN(ControlsTest)
#include "test_controls.moc"
