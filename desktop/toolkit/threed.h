// The 3-D controls the forms are drawn with: a caption panel with bevels
// (SSPanel), a command button (SSCommand) and a check box whose click carries
// its new value (SSCheck).
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QPushButton>

namespace vemaru {

// The look of one bevel of a panel.
enum class Bevel { None, Inset, Raised };

// A caption panel: a one-line caption on a background of its own, inside an
// outer and an inner bevel of one pixel each.
class SSPanel : public QLabel {
  Q_OBJECT
 public:
  SSPanel(const QString& caption, QWidget* parent);

  // Sets the caption; assistive technology reads it as the panel's name.
  void setCaption(const QString& caption);
  // Returns the caption.
  QString caption() const { return text(); }

  // Sets the text and background colours; a disabled panel greys its text.
  void setColors(const QColor& fore, const QColor& back);
  QColor foreColor() const;
  QColor backColor() const;

  // Sets the outer and the inner bevel.
  void setBevels(Bevel outer, Bevel inner);
  Bevel bevelOuter() const { return outer_; }
  Bevel bevelInner() const { return inner_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Bevel outer_ = Bevel::None;
  Bevel inner_ = Bevel::None;
};

// A command button; never a default button: Enter presses it only while it
// has the focus, as Space does. Its Click is clicked().
class SSCommand : public QPushButton {
  Q_OBJECT
 public:
  SSCommand(const QString& caption, QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// A check box; its Click is clicked(bool), which carries the new value.
class SSCheck : public QCheckBox {
  Q_OBJECT
 public:
  SSCheck(const QString& caption, QWidget* parent);
};

}  // namespace vemaru
