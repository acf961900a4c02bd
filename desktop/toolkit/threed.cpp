/*
 * Paints bevelled caption panels and adjusts how Qt's push button answers Enter. A panel keeps its
 * colours in its palette and its bevels in two fields; setBevels reserves the margin that
 * paintEvent draws into, so both must count one pixel for each bevel.
 */
#include "toolkit/threed.h"

#include <QKeyEvent>
#include <QPainter>

namespace vemaru {
namespace {

// Draws a one-pixel bevel just inside rect: light above and left, dark below
// and right for a raised one, the other way round for an inset one.
void drawBevel(QPainter& painter, const QRect& rect, Bevel bevel) {
  if (bevel == Bevel::None) return;
  const QColor light = Qt::white;
  const QColor dark(0x80, 0x80, 0x80);
  const QColor& topLeft = bevel == Bevel::Raised ? light : dark;
  const QColor& bottomRight = bevel == Bevel::Raised ? dark : light;
  painter.setPen(topLeft);
  painter.drawLine(rect.topLeft(), rect.topRight());
  painter.drawLine(rect.topLeft(), rect.bottomLeft());
  painter.setPen(bottomRight);
  // Drawn last, these lines own the shared corners: in a 10 by 10 rect at the origin, (9, 0) and
  // (0, 9) take the bottomRight colour.
  painter.drawLine(rect.bottomLeft(), rect.bottomRight());
  painter.drawLine(rect.topRight(), rect.bottomRight());
}

}  // namespace

SSPanel::SSPanel(const QString& caption, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAutoFillBackground(true);
  setAlignment(Qt::AlignCenter);
  setCaption(caption);
}

void SSPanel::setCaption(const QString& caption) {
  setText(caption);
  setAccessibleName(caption);
}

void SSPanel::setColors(const QColor& fore, const QColor& back) {
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, fore);
  colours.setColor(QPalette::Window, back);
  // Must follow the calls above, which set their colour for every group, the disabled one
  // included.
  colours.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  setPalette(colours);
}

QColor SSPanel::foreColor() const {
  // Reads the Active group, so a disabled panel still reports the colour it was given.
  return palette().color(QPalette::Active, QPalette::WindowText);
}

QColor SSPanel::backColor() const { return palette().color(QPalette::Active, QPalette::Window); }

void SSPanel::setBevels(Bevel outer, Bevel inner) {
  outer_ = outer;
  inner_ = inner;
  const int margin = (outer != Bevel::None ? 1 : 0) + (inner != Bevel::None ? 1 : 0);
  setContentsMargins(margin, margin, margin, margin);
  update();
}

void SSPanel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  QPainter painter(this);
  QRect edge = rect();
  if (outer_ != Bevel::None) {
    drawBevel(painter, edge, outer_);
    // Moves the inner bevel inside the outer: a 100 by 20 panel has them at (0, 0)-(99, 19) and
    // (1, 1)-(98, 18).
    edge.adjust(1, 1, -1, -1);
  }
  drawBevel(painter, edge, inner_);
}

SSCommand::SSCommand(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  setAutoDefault(false);
  setDefault(false);
}

void SSCommand::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      event->modifiers() == Qt::NoModifier) {
    click();
    // Skips the base class, so one key press cannot click twice.
    return;
  }
  QPushButton::keyPressEvent(event);
}

SSCheck::SSCheck(const QString& caption, QWidget* parent) : QCheckBox(caption, parent) {}

}  // namespace vemaru
