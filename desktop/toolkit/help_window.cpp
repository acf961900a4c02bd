#include "toolkit/help_window.h"

#include <QPointer>
#include <QTextBrowser>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace vemaru {

HelpWindow::HelpWindow() : browser_(new QTextBrowser(this)) {
  setObjectName(u"help"_s);
  setWindowTitle(u"Vemaru ヘルプ"_s);
  // The help window stays open beside the main window but never keeps the
  // program alive once the main window has closed.
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_QuitOnClose, false);
  browser_->setOpenExternalLinks(false);
  browser_->setSource(QUrl(u"qrc:/vemaru/help/vemaru.html"_s));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(640, 560);
}

HelpWindow* HelpWindow::showHelp() {
  static QPointer<HelpWindow> window;
  if (!window) window = new HelpWindow;
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace vemaru
