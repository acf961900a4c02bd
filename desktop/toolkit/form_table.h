// A form's controls as its designer drew them, one row each, and the one
// function that builds them.
//
// Table of ControlRow rows -> buildControls -> the controls, named, placed in
// twips, with their captions, fonts, colours and bevels, their labels tied to
// the controls they name, and linked into the tab order -> FormControls, by name.
#pragma once

#include <QHash>
#include <QRect>
#include <QString>
#include <QStringView>
#include <optional>
#include <span>

#include "toolkit/threed.h"

class QWidget;

namespace vemaru {

// Names the kinds of control a table builds.
enum class ControlKind {
  TextBox,      // a text box (QLineEdit)
  FileTextBox,  // a text box that takes a dropped file (TextBox)
  Panel,        // SSPanel
  Command,      // SSCommand
  Check,        // SSCheck
  DirList,      // DirListBox
  DriveList,    // DriveListBox
};

// Stands for the system's button-text colour, as the form's palette has it; a
// colour of a table is this or a &H00BBGGRR& value.
inline constexpr quint32 kButtonTextColor = 0x80000012;

// Names a font by family and size; a row without a family keeps the form's font.
struct FontChoice {
  QStringView family;
  qreal points = 0;
  bool bold = false;
  bool underline = false;
};

// Describes one control of a form. Rows build in table order, which is also
// the order in which overlapping controls are drawn, each above the ones
// before it.
struct ControlRow {
  QStringView name;  // the control's name, and its object name
  ControlKind kind;
  QRect twips;               // left, top, width and height in twips
  int tab;                   // the place in the tab order; controls that take no focus skip it
  QStringView caption = {};  // a caption; a text box's first text
  FontChoice font = {};
  // A panel's text and background; a text box's or a list's text and base.
  std::optional<quint32> fore = {};
  std::optional<quint32> back = {};
  Bevel outer = Bevel::None;
  Bevel inner = Bevel::None;
  Qt::Alignment alignment = {};  // a panel's caption; none keeps it centred
  bool border = true;            // a text box's frame
  QStringView labels = {};       // a panel: the control it names, which takes its caption as name
  QStringView accessibleName = {};
  QStringView accessibleDescription = {};
};

// Holds the controls that buildControls made, by name.
class FormControls {
 public:
  // Returns the control called name as a Control; a name the table lacks, or
  // a control of another class, is a fault of the form and stops the program.
  template <class Control>
  Control* get(QStringView name) const {
    auto* control = qobject_cast<Control*>(controls_.value(name.toString()));
    if (!control) missing(name);
    return control;
  }

 private:
  friend FormControls buildControls(QWidget* parent, std::span<const ControlRow> table);
  [[noreturn]] static void missing(QStringView name);

  QHash<QString, QWidget*> controls_;
};

// Builds the controls of table as children of parent, in table order; ties
// each label to the control it names; links the controls that take the focus
// into the tab order by their tab numbers and gives the first the focus.
FormControls buildControls(QWidget* parent, std::span<const ControlRow> table);

}  // namespace vemaru
