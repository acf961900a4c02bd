// The about box, form version: the program's name and version. Closing it
// opens a fresh main window, since the main window unloads while it shows.
#pragma once

#include <QDialog>

#include "threed.h"
#include "vemaru/services.h"

namespace vemaru::forms {

class version : public QDialog {
  Q_OBJECT
 public:
  explicit version(Services& services);

  SSPanel* SSPanel1;
  SSPanel* SSPanel4;
  SSPanel* SSPanel3;
  SSPanel* SSPanel2;
  SSCommand* okcmd;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Form_Load();
  void okcmd_Click();

  Services& services_;
  bool mainWindowShown_ = false;
};

}  // namespace vemaru::forms
