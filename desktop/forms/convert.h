// The main window, form convert: the source and destination fields, their
// browse buttons and the Convert button, under a menu of exit, options, help
// and the about box. Closing it ends the program.
//
// Src and Dest -> srcFile, destFile (their Change) -> runcmd -> run_conversion.
// The window loads the program's settings and writes them back when the
// options dialog it opened hands over a new record or closes with Cancel.
//
// Event handlers are named by control and event, as Src_Change or
// runcmd_Click. The controls its code uses are private members named as the
// form names them; every control's object name is the same word.
#pragma once

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <span>
#include <string>

#include "forms/program.h"
#include "toolkit/common_dialog.h"
#include "toolkit/controls.h"
#include "toolkit/form_table.h"
#include "toolkit/threed.h"
#include "vemaru/services.h"

namespace vemaru::forms {

class convert : public QMainWindow {
  Q_OBJECT
 public:
  convert(Program& program, Services& services);

  // Returns the controls of the client area, as the form was drawn.
  static std::span<const ControlRow> controlTable();

  // The paths the next conversion uses, UTF-8: the fields' texts, but the run
  // may make srcFile absolute.
  std::string srcFile;
  std::string destFile;

 protected:
  bool event(QEvent* event) override;

 private:
  TextBox* Src;
  TextBox* Dest;
  SSCommand* Srcref;
  SSCommand* Destref;
  SSCommand* runcmd;
  CommonDialog* refFiles;

  QAction* mnuend;
  QAction* mnuopt;
  QMenu* mnuhelp;
  QAction* mnuconts;
  QAction* mnubar;
  QAction* mnuver;

  void Form_Load();
  void Form_Activate();
  void Src_Change();
  void Dest_Change();
  void Srcref_Click();
  void Destref_Click();
  void runcmd_Click();
  void mnuend_Click();
  void mnuopt_Click();
  void mnuconts_Click();
  void mnuver_Click();

  // What the file dialog of one field is set up with, and what it says when
  // it gives no file.
  struct FileChoice {
    QString pattern;
    QString title;
    QString filter;
    std::string initDir;
    int flags;
    std::string message;
    std::string messageTitle;
  };
  void choose(TextBox* field, std::string& path, const FileChoice& choice);
  void take(TextBox* field, std::string& path, const QString& remembered);

  // Takes the record the options dialog chose: the settings, both fields and
  // the settings file.
  void applyOptions(const Settings& chosen);
  // Writes the settings file again from the unchanged record, as Cancel does.
  void keepOptions();
  // Writes the settings file from the record; tells the user when it cannot.
  bool saveSettings();

  Program& program_;
  Services& services_;
};

}  // namespace vemaru::forms
