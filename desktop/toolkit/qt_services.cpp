/*
 * Shows a message modally and turns the pressed button into an answer. The two steps meet in the
 * button roles: setUpMessageBox gives each button its role and answerOf reads it back, so a change
 * to one must be matched in the other.
 */
#include "toolkit/qt_services.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

namespace vemaru {

void setUpMessageBox(QMessageBox& box, const QString& text, MessageStyle style,
                     const QString& title) {
  box.setWindowTitle(title);
  // Left to itself, Qt guesses the format and could show a message holding tags as rich text.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString(text).replace(u"\r\n"_s, u"\n"_s));
  box.setWindowModality(Qt::ApplicationModal);
  if (style == MessageStyle::question) {
    box.setIcon(QMessageBox::Question);
    QPushButton* yes = box.addButton(QString::fromUtf8(kYesCaption), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QString::fromUtf8(kNoCaption), QMessageBox::NoRole);
    yes->setObjectName(u"yes"_s);
    no->setObjectName(u"no"_s);
    box.setDefaultButton(yes);
    // Esc or closing the window counts as pressing this button, so answerOf then returns no.
    box.setEscapeButton(no);
  } else {
    box.setIcon(style == MessageStyle::stop ? QMessageBox::Critical : QMessageBox::Warning);
    QPushButton* ok = box.addButton(QString::fromUtf8(kOkCaption), QMessageBox::AcceptRole);
    ok->setObjectName(u"ok"_s);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
  }
}

MessageAnswer answerOf(const QMessageBox& box) {
  QAbstractButton* pressed = box.clickedButton();
  switch (box.buttonRole(pressed)) {
    case QMessageBox::YesRole:
      return MessageAnswer::yes;
    case QMessageBox::NoRole:
      return MessageAnswer::no;
    // Takes in the OK button's AcceptRole and the InvalidRole Qt reports when no button was
    // pressed.
    default:
      return MessageAnswer::ok;
  }
}

MessageAnswer QtServices::message_box(const std::string& text, MessageStyle style,
                                      const std::string& title) {
  QMessageBox box(QApplication::activeWindow());
  setUpMessageBox(box, QString::fromStdString(text), style, QString::fromStdString(title));
  box.exec();
  return answerOf(box);
}

}  // namespace vemaru
