// The common dialog of the main window (refFiles): an open-file dialog set up
// by its properties, and the help.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace vemaru {

// The flag of the open-file dialog that ticks its read-only box at start.
inline constexpr int kOpenReadOnly = 0x1;

class CommonDialog : public QObject {
  Q_OBJECT
 public:
  // What the open-file dialog answers: the chosen path, or nothing when the
  // user cancels.
  using OpenAnswer = std::function<std::optional<QString>(const CommonDialog&)>;

  explicit CommonDialog(QWidget* owner);

  QString fileName;     // the file name at start; the chosen path afterwards
  QString dialogTitle;  // the dialog's caption
  QString filter;       // description and pattern pairs, joined by "|"
  QString initDir;      // the folder the dialog opens in
  int flags = 0;        // kOpenReadOnly or 0

  // Shows the open-file dialog modally; afterwards fileName holds the chosen
  // path, or its earlier text when the user cancelled.
  void showOpen();
  // Shows the program's help window.
  void showHelp();

  // Replaces the platform's dialog behind showOpen (the tests answer it).
  void setOpenAnswer(OpenAnswer answer) { answer_ = std::move(answer); }

  // Turns a filter of description and pattern pairs into Qt's name filters,
  // "description (patterns)", one a pair.
  static QStringList nameFilters(const QString& filter);

 private:
  std::optional<QString> askPlatform() const;

  QWidget* owner_;
  OpenAnswer answer_;
};

}  // namespace vemaru
