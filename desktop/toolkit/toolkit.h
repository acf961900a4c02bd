// The window toolkit of the desktop program, over Qt Widgets.
//
// The four forms (convert, options, refine, version) are laid out the way their
// designer drew them: places and sizes in twips, colours as &H00BBGGRR& values,
// fonts by name. This header turns those into pixels, QColors and installed
// fonts, places forms on the screen, gives forms the key preview they rely on
// for Esc, and gives text boxes the Change event of every assignment.
// The 3-D controls are in threed.h, the drive and directory lists and the text
// box that takes dropped files in controls.h, a form's table of controls and
// the function that builds it in form_table.h, the file dialog and the help in
// common_dialog.h, the message box in qt_services.h.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>

class QApplication;
class QKeyEvent;
class QLineEdit;
class QWidget;

namespace vemaru {

// The platform's path separator as a string: "/" here, "\" on Windows.
QString pathSeparator();

// Converts a length in twips (1,440 to the inch) to pixels at dpi dots per inch.
int twipsToPixels(int twips, qreal dpi);

// Converts a rectangle given in twips to pixels at the primary screen's logical
// resolution, horizontal and vertical each at its own.
QRect twipsRect(int left, int top, int width, int height);

// Converts a size given in twips to pixels as twipsRect does.
QSize twipsSize(int width, int height);

// Returns the colour of a &H00BBGGRR& value: red in the low byte, blue in the
// third.
QColor vbColor(quint32 bgr);

// Returns the families tried, in order, for a requested family: the family
// itself, then the installed faces that stand in for it.
QStringList fontFallbacks(const QString& family);

// Returns the font family, in points, drawn with the first installed face of
// fontFallbacks(family); the rest stay behind it for characters it lacks.
QFont lookupFont(const QString& family, qreal points, bool bold = false, bool underline = false);

// Returns the toolkit's default font, which the forms were laid out in: the
// Japanese desktop's "ＭＳ Ｐゴシック" at 9 points.
QFont defaultFont();

// Moves a top-level widget so that its centre sits at (x, y) fractions of the
// screen's width and height.
void placeForm(QWidget* form, qreal x, qreal y);

// Sets the text of a text box and runs its Change (textChanged) even when the
// text stays the same, as assigning the text of a text box does.
void assignText(QLineEdit* box, const QString& text);

// Removes the spaces (only U+0020) at both ends of text.
QString trimSpaces(const QString& text);

// The key code of Esc, as a form's key preview gets it.
inline constexpr int kKeyEscape = 27;

// Lets a form see every key pressed in it before the focused control does:
// keyPress gets the key's code (kKeyEscape for Esc, else the character) and
// returns true when it has used the key, which then goes no further.
class KeyPreview : public QObject {
 public:
  KeyPreview(QWidget* form, std::function<bool(int keyAscii)> keyPress);
  ~KeyPreview() override;

  // Returns the key code a key press gives the form, 0 when none.
  static int keyAscii(const QKeyEvent& event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* form_;
  std::function<bool(int)> keyPress_;
};

// Gives form a key preview that runs onEscape for Esc, from whichever control
// has the focus, and leaves every other key to the focused control.
void previewEscape(QWidget* form, std::function<void()> onEscape);

// Loads Qt's own Japanese translations (qtbase_ja.qm), so the platform's
// dialogs and buttons speak Japanese; returns whether they were found.
bool installJapaneseTranslations(QApplication& app);

}  // namespace vemaru
