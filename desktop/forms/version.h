// The about box, form version: the program's name and version. The main
// window unloads while it shows; as it closes, however it closes, it says so
// (closing), and the program opens a fresh main window.
#pragma once

#include <QDialog>
#include <span>

#include "toolkit/form_table.h"
#include "toolkit/threed.h"

namespace vemaru::forms {

class version : public QDialog {
  Q_OBJECT
 public:
  version();

  // Returns the box's controls, as the form was drawn.
  static std::span<const ControlRow> controlTable();

 signals:
  // Tells, once, that the box starts to close, by OK, Esc or the window
  // manager, while it still shows.
  void closing();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  SSCommand* okcmd;

  void Form_Load();
  void okcmd_Click();

  bool closing_ = false;
};

}  // namespace vemaru::forms
