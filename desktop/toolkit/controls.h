// The plain controls the forms need beyond Qt's own: a text box that takes a
// file dropped on it, a drive list and a directory list.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QString>

namespace vemaru {

// A text box; a single local file dropped on it is handed to fileDropped
// instead of being inserted as text.
class TextBox : public QLineEdit {
  Q_OBJECT
 public:
  explicit TextBox(QWidget* parent);

 signals:
  // A file was dropped on the box: its path, with the platform's separators.
  void fileDropped(const QString& path);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

// The list of drives: the file system's root, then every mounted volume.
class DriveListBox : public QComboBox {
  Q_OBJECT
 public:
  explicit DriveListBox(QWidget* parent);

  // Returns the root folder of the chosen drive.
  QString drive() const;
  // Chooses the drive that holds path, without a Change.
  void selectDriveOf(const QString& path);
  // Adds a drive at the end of the list, shown as its root and its label.
  void addDrive(const QString& root, const QString& label);

 signals:
  // The user chose another drive.
  void changed();
};

// The list of folders: the chosen folder's ancestors from the root down, the
// folder itself, then its subfolders. Opening an entry (double click or Enter)
// makes it the chosen folder.
class DirListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit DirListBox(QWidget* parent);

  // Returns the chosen folder, without a final separator (but the root's).
  QString path() const { return path_; }
  // Makes folder the chosen one and shows it; returns false, and changes
  // nothing, when the folder cannot be read.
  bool setPath(const QString& folder);

 signals:
  // The chosen folder changed.
  void changed();

 private:
  void fill();

  QString path_;
};

}  // namespace vemaru
