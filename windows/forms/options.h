// The options dialog, form options: edits the six settings. OK stores them in
// the program's record, writes the settings file and refills the main
// window's fields; Cancel and Esc write the file again from the unchanged
// record; the close box only closes.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPointer>

#include <string>

#include "threed.h"
#include "vemaru/services.h"

namespace vemaru::forms {

class convert;

class options : public QDialog {
  Q_OBJECT
 public:
  options(convert* mainWindow, Services& services);

  SSPanel* SSPanel4;
  SSCheck* OneLine;
  SSPanel* SSPanel6;
  SSPanel* SSPanel1;
  QLineEdit* Src;
  SSCommand* refSrc;
  SSPanel* SSPanel2;
  QLineEdit* Dest;
  SSCommand* refDest;
  SSPanel* SSPanel3;
  SSCheck* DelFile;
  SSCheck* BootExl;
  SSPanel* SSPanel5;
  QLineEdit* Exl;
  SSCommand* refExcel;
  SSCommand* okcmd;
  SSCommand* cancelcmd;

 private:
  void Form_Load();
  void BootExl_Click(bool value);
  void refSrc_Click();
  void refDest_Click();
  void refExcel_Click();
  void okcmd_Click();
  void cancelcmd_Click();

  void enableExcelGroup(bool enabled);
  void browse(const QString& tag);

  QPointer<convert> mainWindow_;
  Services& services_;
};

// Tells the user that the settings file could not be written, and why.
void reportSaveFailure(Services& services, const std::string& file, const std::string& reason);

}  // namespace vemaru::forms
