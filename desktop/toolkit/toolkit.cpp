/*
 * Translates the forms' units, colours and font names into Qt's, and supplies the text, key and
 * placement behaviour they expect. Lengths and form positions are worked out from the primary
 * screen at the time of the call, with fixed values standing in when there is no screen.
 * KeyPreview filters the whole application's events and narrows them down to one form.
 */
#include "toolkit/toolkit.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QScreen>
#include <QTranslator>
#include <QWidget>
#include <cmath>

#include "vemaru/services.h"

using namespace Qt::Literals::StringLiterals;

namespace vemaru {
namespace {

constexpr qreal kTwipsPerInch = 1440.0;

QScreen* screen() { return QGuiApplication::primaryScreen(); }

qreal dpiX() { return screen() ? screen()->logicalDotsPerInchX() : 96.0; }
qreal dpiY() { return screen() ? screen()->logicalDotsPerInchY() : 96.0; }

}  // namespace

QString pathSeparator() { return QString(QChar::fromLatin1(kPathSeparator)); }

int twipsToPixels(int twips, qreal dpi) {
  // Rounds to the nearest pixel: at 96 dpi a pixel is 15 twips, so 1000 twips give 66.67 and
  // become 67.
  return static_cast<int>(std::lround(twips * dpi / kTwipsPerInch));
}

QRect twipsRect(int left, int top, int width, int height) {
  // Position and size are rounded separately, so a right edge can differ by a pixel from its
  // converted sum: at 96 dpi, left 8 and width 8 give 1 + 1 = 2, while 16 twips alone give 1.
  return QRect(twipsToPixels(left, dpiX()), twipsToPixels(top, dpiY()),
               twipsToPixels(width, dpiX()), twipsToPixels(height, dpiY()));
}

QSize twipsSize(int width, int height) {
  return QSize(twipsToPixels(width, dpiX()), twipsToPixels(height, dpiY()));
}

QColor vbColor(quint32 bgr) {
  // The top byte is ignored: 0x00FF8040 gives red 0x40, green 0x80 and blue 0xFF.
  return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                static_cast<int>((bgr >> 16) & 0xFF));
}

QStringList fontFallbacks(const QString& family) {
  // Proportional Japanese gothics first, as "ＭＳ Ｐゴシック" is one.
  static const QStringList gothic = {
      u"ＭＳ Ｐゴシック"_s,  u"MS PGothic"_s,   u"IPAPGothic"_s,         u"IPA Pゴシック"_s,
      u"VL PGothic"_s,       u"TakaoPGothic"_s, u"IPAGothic"_s,          u"IPAゴシック"_s,
      u"Noto Sans CJK JP"_s, u"Noto Sans JP"_s, u"Source Han Sans JP"_s, u"VL Gothic"_s,
      u"TakaoGothic"_s};
  static const QStringList script = {u"Matura MT Script Capitals"_s,
                                     u"URW Chancery L"_s,
                                     u"Z003"_s,
                                     u"TeX Gyre Chorus"_s,
                                     u"Comic Neue"_s,
                                     u"DejaVu Serif"_s,
                                     u"Liberation Serif"_s,
                                     u"Noto Serif"_s,
                                     u"FreeSerif"_s,
                                     u"IPAPMincho"_s};
  // Asking for any member of a list yields the whole list in its fixed order; a family in neither
  // list comes back alone.
  if (gothic.contains(family)) return gothic;
  if (script.contains(family)) return script;
  return {family};
}

QFont lookupFont(const QString& family, qreal points, bool bold, bool underline) {
  const QStringList installed = QFontDatabase::families();
  QStringList families;
  for (const QString& candidate : fontFallbacks(family))
    if (installed.contains(candidate, Qt::CaseInsensitive)) families << candidate;
  // Japanese text in any of these fonts must never fall to boxes: the gothic
  // stays last in line for the characters the chosen face lacks.
  for (const QString& candidate : fontFallbacks(u"ＭＳ Ｐゴシック"_s))
    if (installed.contains(candidate, Qt::CaseInsensitive) && !families.contains(candidate)) {
      families << candidate;
      break;
    }
  QFont font;
  // With no candidate installed the requested name is passed on, and Qt picks a substitute guided
  // by the style hint below.
  font.setFamilies(families.isEmpty() ? QStringList{family} : families);
  // DejaVu Serif stands only in the script list, so finding it marks a script family; the rest get
  // the sans-serif hint.
  const bool serif = fontFallbacks(family).contains(u"DejaVu Serif"_s);
  font.setStyleHint(serif ? QFont::Serif : QFont::SansSerif);
  font.setPointSizeF(points);
  font.setBold(bold);
  font.setUnderline(underline);
  return font;
}

QFont defaultFont() { return lookupFont(u"ＭＳ Ｐゴシック"_s, 9); }

void placeForm(QWidget* form, qreal x, qreal y) {
  const QRect area = screen() ? screen()->geometry() : QRect(0, 0, 1024, 768);
  // The form must have its final size by now. On a 1024 by 768 screen, a 400 by 300 form at (0.5,
  // 0.5) goes to 512 - 200 = 312 and 384 - 150 = 234.
  const QSize size = form->frameGeometry().size();
  const int left = static_cast<int>(x * area.width() - size.width() / 2.0);
  const int top = static_cast<int>(y * area.height() - size.height() / 2.0);
  form->move(area.left() + left, area.top() + top);
}

void assignText(QLineEdit* box, const QString& text) {
  // setText stays silent when the text is unchanged, so the signal is emitted by hand.
  if (box->text() == text)
    emit box->textChanged(text);
  else
    box->setText(text);
}

QString trimSpaces(const QString& text) {
  qsizetype first = 0;
  qsizetype last = text.size();
  while (first < last && text[first] == u' ') ++first;
  while (last > first && text[last - 1] == u' ') --last;
  // For "  a b " first is 2 and last is 5, giving "a b"; in all-space text the two meet and the
  // result is empty.
  return text.mid(first, last - first);
}

KeyPreview::KeyPreview(QWidget* form, std::function<bool(int keyAscii)> keyPress)
    : QObject(form), form_(form), keyPress_(std::move(keyPress)) {
  // The filter sits on the application because one on the form would miss keys delivered to its
  // child controls. As a child of the form, this object is deleted with it.
  qApp->installEventFilter(this);
}

KeyPreview::~KeyPreview() { qApp->removeEventFilter(this); }

int KeyPreview::keyAscii(const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Escape:
      return kKeyEscape;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 13;
    case Qt::Key_Backspace:
      return 8;
    case Qt::Key_Tab:
      return 9;
    default:
      return event.text().isEmpty() ? 0 : event.text().front().unicode();
  }
}

bool KeyPreview::eventFilter(QObject* watched, QEvent* event) {
  // Qt also delivers key presses to window objects that are not widgets; the type check drops
  // those and makes the cast below valid.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  // isAncestorOf stops at window borders, so keys pressed in a dialog opened over the form are
  // left alone.
  if (widget != form_ && !form_->isAncestorOf(widget)) return false;
  // A key goes to the focused control first; one that it leaves alone travels
  // on to its parents and would come by again. The form sees each key once.
  const QWidget* focus = QApplication::focusWidget();
  if (focus && (focus == form_ || form_->isAncestorOf(focus)) && widget != focus) return false;
  const int code = keyAscii(*static_cast<QKeyEvent*>(event));
  return code != 0 && keyPress_(code);
}

void previewEscape(QWidget* form, std::function<void()> onEscape) {
  // The form owns the preview, so whatever onEscape refers to must stay valid as long as the form
  // does.
  new KeyPreview(form, [onEscape = std::move(onEscape)](int keyAscii) {
    if (keyAscii != kKeyEscape) return false;
    onEscape();
    return true;
  });
}

bool installJapaneseTranslations(QApplication& app) {
  auto* translator = new QTranslator(&app);
  const QLocale japanese(QLocale::Japanese, QLocale::Japan);
  // A failed load returns before setDefault, leaving the default locale as it was.
  if (!translator->load(japanese, u"qtbase"_s, u"_"_s,
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QLocale::setDefault(japanese);
  return QCoreApplication::installTranslator(translator);
}

}  // namespace vemaru
