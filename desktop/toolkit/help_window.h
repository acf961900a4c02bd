// The help window: the program's own help, in Japanese, from its resources.
#pragma once

#include <QWidget>

class QTextBrowser;

namespace vemaru {

class HelpWindow : public QWidget {
  Q_OBJECT
 public:
  HelpWindow();

  // Shows the help window, opening it when it is not open yet.
  static HelpWindow* showHelp();

  // Returns the browser that shows the help.
  QTextBrowser* browser() const { return browser_; }

 private:
  QTextBrowser* browser_;
};

}  // namespace vemaru
