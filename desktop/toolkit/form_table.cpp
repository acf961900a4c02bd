/*
 * Builds a form in three passes over one table: create, dress and file each widget by name, tie
 * label panels to the controls they name, then chain the tab order. The later passes fetch widgets
 * through FormControls::get, so a label's row may stand before or after the row of the control it
 * names.
 */
#include "toolkit/form_table.h"

#include <QLineEdit>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "toolkit/controls.h"
#include "toolkit/toolkit.h"

namespace vemaru {
namespace {

QWidget* create(ControlKind kind, const QString& caption, QWidget* parent) {
  switch (kind) {
    case ControlKind::TextBox:
      return new QLineEdit(caption, parent);
    case ControlKind::FileTextBox: {
      auto* box = new TextBox(parent);
      box->setText(caption);
      return box;
    }
    case ControlKind::Panel:
      return new SSPanel(caption, parent);
    case ControlKind::Command:
      return new SSCommand(caption, parent);
    case ControlKind::Check:
      return new SSCheck(caption, parent);
    case ControlKind::DirList:
      return new DirListBox(parent);
    case ControlKind::DriveList:
      return new DriveListBox(parent);
  }
  return nullptr;
}

// kButtonTextColor must be caught before vbColor, which reads only the low three bytes and would
// turn 0x80000012 into a near-black red of 0x12.
QColor colorOf(quint32 value, const QWidget* parent) {
  if (value == kButtonTextColor) return parent->palette().color(QPalette::ButtonText);
  return vbColor(value);
}

// Gives a control the look its row asks for.
void dress(QWidget* control, const ControlRow& row, const QWidget* parent) {
  if (!row.font.family.isEmpty())
    control->setFont(
        lookupFont(row.font.family.toString(), row.font.points, row.font.bold, row.font.underline));
  if (auto* panel = qobject_cast<SSPanel*>(control)) {
    // setColors needs both colours, so a panel whose row gives only one keeps its palette; other
    // controls take either alone.
    if (row.fore && row.back)
      panel->setColors(colorOf(*row.fore, parent), colorOf(*row.back, parent));
    if (row.outer != Bevel::None || row.inner != Bevel::None)
      panel->setBevels(row.outer, row.inner);
    if (row.alignment != Qt::Alignment()) panel->setAlignment(row.alignment);
  } else if (row.fore || row.back) {
    QPalette colours = control->palette();
    if (row.back) colours.setColor(QPalette::Base, colorOf(*row.back, parent));
    if (row.fore) colours.setColor(QPalette::Text, colorOf(*row.fore, parent));
    control->setPalette(colours);
  }
  if (auto* box = qobject_cast<QLineEdit*>(control); box && !row.border) box->setFrame(false);
  if (!row.accessibleName.isEmpty()) control->setAccessibleName(row.accessibleName.toString());
  if (!row.accessibleDescription.isEmpty())
    control->setAccessibleDescription(row.accessibleDescription.toString());
}

}  // namespace

void FormControls::missing(QStringView name) {
  qFatal("the form's table has no control %s of the kind asked for", qPrintable(name.toString()));
}

FormControls buildControls(QWidget* parent, std::span<const ControlRow> table) {
  FormControls built;
  for (const ControlRow& row : table) {
    QWidget* control = create(row.kind, row.caption.toString(), parent);
    control->setObjectName(row.name.toString());
    control->setGeometry(
        twipsRect(row.twips.x(), row.twips.y(), row.twips.width(), row.twips.height()));
    dress(control, row, parent);
    // Names must be unique within a table: a later row with the same name would take the earlier
    // one's place here, while both widgets stay children of parent.
    built.controls_.insert(row.name.toString(), control);
  }

  // A label is tied to its control once both stand; the control is known to
  // assistive technology by the label's caption.
  for (const ControlRow& row : table) {
    if (row.labels.isEmpty()) continue;
    auto* label = built.get<SSPanel>(row.name);
    QWidget* named = built.get<QWidget>(row.labels);
    label->setBuddy(named);
    // Runs after dress, so the label's caption replaces an accessibleName from the named control's
    // own row.
    named->setAccessibleName(label->caption());
  }

  std::vector<const ControlRow*> byTab;
  for (const ControlRow& row : table) byTab.push_back(&row);
  // Equal tab numbers keep table order: tabs 2, 0, 2 give the second row, then the first, then the
  // third.
  std::stable_sort(byTab.begin(), byTab.end(),
                   [](const ControlRow* a, const ControlRow* b) { return a->tab < b->tab; });
  QWidget* first = nullptr;
  QWidget* previous = nullptr;
  for (const ControlRow* row : byTab) {
    QWidget* control = built.get<QWidget>(row->name);
    // Controls without tab focus, such as panels, drop out of the chain, and their neighbours are
    // linked directly.
    if (!(control->focusPolicy() & Qt::TabFocus)) continue;
    if (previous) QWidget::setTabOrder(previous, control);
    if (!first) first = control;
    previous = control;
  }
  if (first) first->setFocus();
  return built;
}

}  // namespace vemaru
