// What the tests of the windows share: a program folder of their own with the
// settings file in it, the program's record and the recording services, and
// finding the forms shown and their controls.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <span>
#include <string>

#include "forms/convert.h"
#include "forms/program.h"
#include "recording_services.h"
#include "toolkit/controls.h"
#include "toolkit/form_table.h"
#include "toolkit/threed.h"
#include "vemaru/settings.h"

namespace vemaru::testing {

// A path written with "/" as this platform writes it: with "\" on Windows,
// where folder settings end in "\" and patterns follow it.
inline QString native(const QString& path) { return QDir::toNativeSeparators(path); }
inline std::string native(const char* path) {
  return native(QString::fromUtf8(path)).toStdString();
}
inline QByteArray nativeBytes(const QByteArray& bytes) {
#ifdef _WIN32
  QByteArray out = bytes;
  return out.replace('/', '\\');
#else
  return bytes;
#endif
}

// A fresh program folder and program state for one test; a fresh main window
// opens as the program's does.
class ProgramFolder {
 public:
  ProgramFolder() {
    services.folder = native(dir.path()).toStdString();
    program.openMainWindow = [this] { (new forms::convert(program, services))->show(); };
  }

  // The path of name inside the folder.
  QString path(const QString& name) const { return native(QDir(dir.path()).filePath(name)); }
  std::string file(const QString& name) const { return path(name).toStdString(); }

  // Writes the settings file (bytes as given).
  void writeSettings(const QByteArray& bytes) const { write(QStringLiteral("vemaru.ini"), bytes); }
  // Returns the settings file's bytes.
  QByteArray readSettings() const { return read(QStringLiteral("vemaru.ini")); }

  void write(const QString& name, const QByteArray& bytes) const {
    QFile out(path(name));
    if (out.open(QIODevice::WriteOnly)) out.write(bytes);
  }
  QByteArray read(const QString& name) const {
    QFile in(path(name));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
  }

  QTemporaryDir dir;
  RecordingServices services;
  forms::Program program;
};

// Returns the control of form's window called name, of class Control; a
// missing control ends the test program, since the test cannot go on.
template <class Control>
Control* child(const QObject* form, const char* name) {
  auto* control = form ? form->findChild<Control*>(QString::fromLatin1(name)) : nullptr;
  if (!control) qFatal("no %s called %s", Control::staticMetaObject.className(), name);
  return control;
}

// How long a test waits for a window to become active, in milliseconds. Under
// wine with eight test programs at once on one Xvfb display, activation now
// and then takes longer than Qt's five seconds; alone it never does.
inline constexpr int kActivationWait = 30000;

// Returns the visible top-level form of the class, or nullptr.
template <class Form>
Form* shownForm() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<Form*>(widget); form && form->isVisible()) return form;
  return nullptr;
}

// Runs the deletions the closed windows asked for.
inline void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Closes and deletes every window, between tests; closing the about box
// opens a main window, so this goes round until none is left.
inline void unloadAll() {
  for (int round = 0; round < 5; ++round) {
    bool closed = false;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (!widget->parentWidget() && widget->isVisible()) closed = widget->close() || closed;
    flushDeletes();
    if (!closed) break;
  }
}

// Tells whether a pixel rectangle at 96 dpi (15 twips a pixel) is the place
// given in twips, to the nearest pixel.
inline bool inTwips(const QRect& pixels, const QRect& twips) {
  auto near = [](int px, int tw) { return std::abs(px * 15 - tw) <= 7; };
  return near(pixels.x(), twips.x()) && near(pixels.y(), twips.y()) &&
         near(pixels.width(), twips.width()) && near(pixels.height(), twips.height());
}

// The text a control shows: a box's text, a button's or a panel's caption.
inline QString captionOf(const QWidget* control) {
  if (auto* box = qobject_cast<const QLineEdit*>(control)) return box->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
  if (auto* panel = qobject_cast<const SSPanel*>(control)) return panel->caption();
  return {};
}

// Checks one control against places and captions known apart from the form's
// table: the control called name is a child of parent, shows caption and
// stands at twips. A null caption is not compared: the control shows no text,
// or one that only the running program decides.
inline void verifyControl(const QWidget* parent, const QString& name, const QString& caption,
                          const QRect& twips) {
  QVERIFY(parent);
  const auto* control = parent->window()->findChild<QWidget*>(name);
  QVERIFY2(control, qPrintable(name));
  QCOMPARE(control->parentWidget(), parent);
  if (!caption.isNull()) QCOMPARE(captionOf(control), caption);
  QVERIFY2(inTwips(control->geometry(), twips),
           qPrintable(QString::number(control->x()) + u',' + QString::number(control->y())));
}

// Returns the kind of control that a table row would build widget as.
inline ControlKind kindOf(const QWidget* widget) {
  if (qobject_cast<const TextBox*>(widget)) return ControlKind::FileTextBox;
  if (qobject_cast<const QLineEdit*>(widget)) return ControlKind::TextBox;
  if (qobject_cast<const SSPanel*>(widget)) return ControlKind::Panel;
  if (qobject_cast<const SSCommand*>(widget)) return ControlKind::Command;
  if (qobject_cast<const SSCheck*>(widget)) return ControlKind::Check;
  if (qobject_cast<const DirListBox*>(widget)) return ControlKind::DirList;
  return ControlKind::DriveList;
}

// Checks that the control of one row of a form's table stands in the form as
// the row has it: a child of parent of the row's kind, at its place inside
// the parent, with its caption (a text box's text when the row gives one).
inline void verifyBuilt(const QWidget* parent, const ControlRow& row) {
  QVERIFY(parent);
  const QString name = row.name.toString();
  const auto* control = parent->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
  QVERIFY2(control, qPrintable(name));
  QVERIFY(kindOf(control) == row.kind);
  QVERIFY(control->isVisible());
  QVERIFY2(inTwips(control->geometry(), row.twips), qPrintable(name));
  QVERIFY2(parent->rect().contains(control->geometry()), qPrintable(name));
  if (!row.caption.isEmpty()) QCOMPARE(captionOf(control), row.caption.toString());
}

// Checks that every named control of parent comes from table, and every row
// of the table from a control.
inline void verifyTableHoldsEveryControl(const QWidget* parent, std::span<const ControlRow> table) {
  QVERIFY(parent);
  QStringList built;
  for (const QWidget* control : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!control->objectName().isEmpty()) built << control->objectName();
  QStringList rows;
  for (const ControlRow& row : table) rows << row.name.toString();
  built.sort();
  rows.sort();
  QCOMPARE(built, rows);
}

}  // namespace vemaru::testing
