#include "toolkit/controls.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QStorageInfo>
#include <QStyledItemDelegate>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace vemaru {
namespace {

// The local file that a drag carries, or an empty string when it carries
// anything else or more than one.
QString droppedFile(const QMimeData* data) {
  if (!data || !data->hasUrls() || data->urls().size() != 1) return {};
  const QUrl url = data->urls().front();
  if (!url.isLocalFile()) return {};
  const QString path = url.toLocalFile();
  return QFileInfo(path).isDir() ? QString() : QDir::toNativeSeparators(path);
}

constexpr int kLevelRole = Qt::UserRole;
constexpr int kPathRole = Qt::UserRole + 1;
constexpr int kIndent = 10;

// Indents each entry of the directory list by its depth.
class IndentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem indented = option;
    indented.rect.adjust(kIndent * index.data(kLevelRole).toInt(), 0, 0, 0);
    QStyledItemDelegate::paint(painter, indented, index);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QStyledItemDelegate::sizeHint(option, index) +
           QSize(kIndent * index.data(kLevelRole).toInt(), 0);
  }
};

}  // namespace

TextBox::TextBox(QWidget* parent) : QLineEdit(parent) {}

void TextBox::dragEnterEvent(QDragEnterEvent* event) {
  if (!droppedFile(event->mimeData()).isEmpty())
    event->acceptProposedAction();
  else
    QLineEdit::dragEnterEvent(event);
}

void TextBox::dragMoveEvent(QDragMoveEvent* event) {
  if (!droppedFile(event->mimeData()).isEmpty())
    event->acceptProposedAction();
  else
    QLineEdit::dragMoveEvent(event);
}

void TextBox::dropEvent(QDropEvent* event) {
  const QString path = droppedFile(event->mimeData());
  if (path.isEmpty()) {
    QLineEdit::dropEvent(event);
    return;
  }
  event->acceptProposedAction();
  emit fileDropped(path);
}

DriveListBox::DriveListBox(QWidget* parent) : QComboBox(parent) {
  addDrive(QDir::rootPath(), {});
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    const QString root = volume.rootPath();
    // Files mounted over files (a container's /etc/hosts) are not drives.
    if (!volume.isValid() || !QFileInfo(root).isDir() || findData(root) >= 0) continue;
    addDrive(root, volume.name());
  }
  connect(this, &QComboBox::currentIndexChanged, this, &DriveListBox::changed);
}

QString DriveListBox::drive() const { return currentData().toString(); }

void DriveListBox::selectDriveOf(const QString& path) {
  const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
  int best = 0;
  qsizetype bestLength = -1;
  for (int i = 0; i < count(); ++i) {
    const QString root = QDir::fromNativeSeparators(itemData(i).toString());
    const bool holds = root == u"/"_s || clean == root || clean.startsWith(root + u'/');
    if (holds && root.size() > bestLength) {
      best = i;
      bestLength = root.size();
    }
  }
  const QSignalBlocker quiet(this);
  setCurrentIndex(best);
}

void DriveListBox::addDrive(const QString& root, const QString& label) {
  const QString shown = QDir::toNativeSeparators(root);
  addItem(label.isEmpty() ? shown : shown + u" ["_s + label + u']', root);
}

DirListBox::DirListBox(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new IndentDelegate(this));
  setUniformItemSizes(true);
  connect(this, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { setPath(item->data(kPathRole).toString()); });
  setPath(QDir::currentPath());
}

bool DirListBox::setPath(const QString& folder) {
  const QFileInfo info(folder);
  if (folder.isEmpty() || !info.isDir() || !info.isReadable() || !QDir(folder).isReadable())
    return false;
  const QString chosen = QDir::toNativeSeparators(QDir::cleanPath(info.absoluteFilePath()));
  if (chosen == path_) return true;
  path_ = chosen;
  fill();
  emit changed();
  return true;
}

void DirListBox::fill() {
  clear();
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);

  // The ancestors, from the root down to the chosen folder itself.
  QStringList chain;
  for (QDir dir(path_);;) {
    chain.prepend(dir.absolutePath());
    if (!dir.cdUp()) break;
  }
  int level = 0;
  for (const QString& folder : chain) {
    const QString name =
        QDir(folder).isRoot() ? QDir::toNativeSeparators(folder) : QFileInfo(folder).fileName();
    auto* item = new QListWidgetItem(open, name, this);
    item->setData(kLevelRole, level++);
    item->setData(kPathRole, QDir::toNativeSeparators(folder));
  }
  QListWidgetItem* current = item(count() - 1);

  const QFileInfoList children = QDir(path_).entryInfoList(
      QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
  for (const QFileInfo& child : children) {
    auto* entry = new QListWidgetItem(closed, child.fileName(), this);
    entry->setData(kLevelRole, level);
    entry->setData(kPathRole, QDir::toNativeSeparators(child.absoluteFilePath()));
  }
  setCurrentItem(current);
  scrollToItem(current);
}

}  // namespace vemaru
