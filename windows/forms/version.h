// The about box, form version: the program's name and version. The main
// window unloads while it shows; as it closes, however it closes, it says so
// (closing), and the program opens a fresh main window.
#pragma once

#include <QDialog>

#include "threed.h"

namespace vemaru::forms {

class version : public QDialog {
  Q_OBJECT
 public:
  version();

 signals:
  // Emitted once as the box starts to close, by OK, Esc or the window
  // manager, while it still shows.
  void closing();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  SSPanel* SSPanel1;
  SSPanel* SSPanel4;
  SSPanel* SSPanel3;
  SSPanel* SSPanel2;
  SSCommand* okcmd;

  void Form_Load();
  void okcmd_Click();

  bool closing_ = false;
};

}  // namespace vemaru::forms
