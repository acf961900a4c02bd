// The folder browser, form refine: picks a folder with a drive list and a
// directory list and hands it back for one folder field of the options
// dialog, the browser's target.
//
// Dir1 (its Change) -> Text1 -> OK -> folderChosen(target, folder).
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <span>

#include "toolkit/controls.h"
#include "toolkit/form_table.h"
#include "toolkit/threed.h"
#include "vemaru/services.h"

namespace vemaru::forms {

class refine : public QDialog {
  Q_OBJECT
 public:
  // Names the folder field of the options dialog that a browser is opened for.
  enum class Target { Src, Dest, Exl };
  Q_ENUM(Target)

  refine(Target target, Services& services);

  // Returns the browser's controls, as the form was drawn.
  static std::span<const ControlRow> controlTable();

  // Returns the field that the browser's folder is for.
  Target target() const { return target_; }

 signals:
  // Hands over the folder as Text1 shows it, for the browser's target, when
  // OK is pressed.
  void folderChosen(vemaru::forms::refine::Target target, const QString& folder);

 private:
  QLineEdit* Text1;
  DirListBox* Dir1;
  DriveListBox* Drive1;
  SSCommand* okcmd;
  SSCommand* cancelcmd;

  void Form_Load();
  void Dir1_Change();
  void Drive1_Change();
  void okcmd_Click();
  void cancelcmd_Click();

  Target target_;
  Services& services_;
};

}  // namespace vemaru::forms
