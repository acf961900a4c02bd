// The folder browser, form refine: picks a folder with a drive list and a
// directory list and hands it back to the options dialog field its tag names
// ("src", "dest" or "exl").
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPointer>

#include "controls.h"
#include "threed.h"
#include "vemaru/services.h"

namespace vemaru::forms {

class options;

class refine : public QDialog {
  Q_OBJECT
 public:
  refine(options& owner, Services& services);

  // Sets which field of the options dialog gets the folder: "src", "dest" or
  // "exl".
  void setTag(const QString& tag) { tag_ = tag; }
  QString tag() const { return tag_; }

  QLineEdit* Text1;
  DirListBox* Dir1;
  DriveListBox* Drive1;
  SSCommand* okcmd;
  SSCommand* cancelcmd;
  SSPanel* SSPanel1;

  // The folder last reached in Dir1, ending with the separator.
  QString chosenPath;

 private:
  void Form_Load();
  void Dir1_Change();
  void Drive1_Change();
  void okcmd_Click();
  void cancelcmd_Click();

  QPointer<options> owner_;
  Services& services_;
  QString tag_;
};

}  // namespace vemaru::forms
