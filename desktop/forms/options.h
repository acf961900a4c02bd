// The options dialog, form options: edits the six settings. OK hands the
// edited record to the window that opened it (settingsChosen), which stores
// it, writes the settings file and refills its fields; Cancel and Esc say
// that the record stays as it was (settingsKept), and the file is written
// again from it; the close box only closes.
//
// Settings -> the controls (Load) -> the browse buttons -> refine -> a field;
// OK -> the folders normalised in their fields -> settingsChosen.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <span>

#include "forms/refine.h"
#include "toolkit/form_table.h"
#include "toolkit/threed.h"
#include "vemaru/services.h"
#include "vemaru/settings.h"

namespace vemaru::forms {

class options : public QDialog {
  Q_OBJECT
 public:
  // Opens the dialog on the settings as they stand, as a dialog of owner.
  options(const Settings& settings, Services& services, QWidget* owner);

  // Returns the dialog's controls, as the form was drawn.
  static std::span<const ControlRow> controlTable();

 signals:
  // Hands over the six settings as the dialog shows them, when OK is pressed.
  void settingsChosen(const vemaru::Settings& chosen);
  // Tells that Cancel or Esc was pressed: the settings stay as they were.
  void settingsKept();

 private:
  SSCheck* OneLine;
  QLineEdit* Src;
  SSCommand* refSrc;
  QLineEdit* Dest;
  SSCommand* refDest;
  SSCheck* DelFile;
  SSCheck* BootExl;
  SSPanel* SSPanel5;
  QLineEdit* Exl;
  SSCommand* refExcel;
  SSCommand* okcmd;
  SSCommand* cancelcmd;

  void Form_Load(const Settings& settings);
  void BootExl_Click(bool value);
  void refSrc_Click();
  void refDest_Click();
  void refExcel_Click();
  void okcmd_Click();
  void cancelcmd_Click();

  void enableExcelGroup(bool enabled);
  void browse(refine::Target target);
  void takeFolder(refine::Target target, const QString& folder);

  Services& services_;
};

}  // namespace vemaru::forms
