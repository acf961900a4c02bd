#include "toolkit/common_dialog.h"

#include <QDir>
#include <QFileDialog>

#include "toolkit/help_window.h"

using namespace Qt::Literals::StringLiterals;

namespace vemaru {

CommonDialog::CommonDialog(QWidget* owner) : QObject(owner), owner_(owner) {}

QStringList CommonDialog::nameFilters(const QString& filter) {
  const QStringList parts = filter.split(u'|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(u';', u' ');
    filters << parts[i] + u" ("_s + patterns + u')';
  }
  return filters;
}

void CommonDialog::showOpen() {
  const std::optional<QString> chosen = answer_ ? answer_(*this) : askPlatform();
  if (chosen) fileName = *chosen;
}

std::optional<QString> CommonDialog::askPlatform() const {
  QFileDialog dialog(owner_, dialogTitle, initDir);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // The descriptions carry their patterns already, as "*.txt(...)".
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  // A file picked with the read-only box ticked is only read: the dialog
  // offers no renaming or deleting either.
  if (flags & kOpenReadOnly) dialog.setOption(QFileDialog::ReadOnly);
  dialog.setNameFilters(nameFilters(filter));
  if (!fileName.isEmpty() && !fileName.contains(u'*') && !fileName.contains(u'?'))
    dialog.selectFile(fileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(dialog.selectedFiles().front());
}

void CommonDialog::showHelp() {
  // The help file of the original platform has no viewer here; the program
  // carries its help and shows it in a window of its own.
  HelpWindow::showHelp();
}

}  // namespace vemaru
