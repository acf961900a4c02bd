// The platform services with the message box of the desktop program.
#pragma once

#include <QString>

#include "vemaru/services.h"

class QMessageBox;

namespace vemaru {

// Button captions of the message box, as a Japanese desktop writes them.
inline constexpr const char* kYesCaption = "はい(&Y)";
inline constexpr const char* kNoCaption = "いいえ(&N)";
inline constexpr const char* kOkCaption = "OK";

class QtServices : public SystemServices {
 public:
  // Shows a Qt message box with the title, the text and the icon and buttons
  // of the style; for questions Yes is the default button and Esc answers No.
  MessageAnswer message_box(const std::string& text, MessageStyle style,
                            const std::string& title) override;
};

// Sets up box for a message of the given style as message_box shows it.
void setUpMessageBox(QMessageBox& box, const QString& text, MessageStyle style,
                     const QString& title);

// Returns the answer for the button the user pressed in a box set up by
// setUpMessageBox.
MessageAnswer answerOf(const QMessageBox& box);

}  // namespace vemaru
