/*
 * Builds a fixed-size, application-modal box of four caption panels and one button, then announces
 * its own closing. The constructor lays out the controls, wires them up and positions the box
 * last. The button and Esc both end in close(), so closeEvent is the one place that emits the
 * signal.
 */
#include "forms/version.h"

#include <QCloseEvent>

#include "toolkit.h"
#include "vemaru/version.h"

using namespace Qt::Literals::StringLiterals;

namespace vemaru::forms {

version::version() {
  setObjectName(u"version"_s);
  setWindowTitle(u"バージョン情報 ..."_s);
  // A fixed frame with a caption only: no control menu, no buttons in it.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setWindowModality(Qt::ApplicationModal);
  // The box deletes itself once a close is accepted, so it must be created with new and no pointer
  // to it used afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(twipsSize(4110, 2130));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, vbColor(0x00C0C0C0));
  setPalette(colours);
  setFont(lookupFont(u"ＭＳ Ｐゴシック"_s, 8.25));

  const QColor lightGrey = vbColor(0x00C0C0C0);

  SSPanel1 = new SSPanel(u"Vemaru ver"_s + QString::fromUtf8(kVersion), this);
  placeControl(SSPanel1, u"SSPanel1"_s, 570, 75, 3000, 450);
  SSPanel1->setColors(vbColor(0x00E0E0E0), vbColor(0x00FF0000));
  SSPanel1->setFont(lookupFont(u"Matura MT Script Capitals"_s, 14.25, true));
  SSPanel1->setBevels(Bevel::Raised, Bevel::Inset);

  // Starts at 495 while SSPanel1 reaches down to 75 + 450 = 525; being created later, this panel
  // is stacked on top where they overlap.
  SSPanel4 = new SSPanel(u"- from OASYS(text) to CSV -"_s, this);
  placeControl(SSPanel4, u"SSPanel4"_s, 600, 495, 2970, 270);
  SSPanel4->setColors(Qt::black, lightGrey);

  SSPanel3 = new SSPanel(u"Windows95/WindowsNT ready !!"_s, this);
  placeControl(SSPanel3, u"SSPanel3"_s, 735, 885, 2640, 225);
  SSPanel3->setColors(vbColor(0x000000FF), lightGrey);
  SSPanel3->setFont(lookupFont(u"ＭＳ Ｐゴシック"_s, 7.5));

  SSPanel2 = new SSPanel(u"Vemaru Project"_s, this);
  placeControl(SSPanel2, u"SSPanel2"_s, 210, 1230, 3690, 270);
  SSPanel2->setColors(Qt::black, lightGrey);
  SSPanel2->setFont(lookupFont(u"ＭＳ Ｐゴシック"_s, 9, false, true));

  okcmd = new SSCommand(u"OK"_s, this);
  placeControl(okcmd, u"okcmd"_s, 1695, 1620, 810, 420);
  okcmd->setFont(lookupFont(u"ＭＳ Ｐゴシック"_s, 9));
  okcmd->setFocus();

  connect(okcmd, &SSCommand::clicked, this, &version::okcmd_Click);
  previewEscape(this, [this] { okcmd_Click(); });
  Form_Load();
}

void version::Form_Load() { placeForm(this, 0.5, 0.4); }

void version::okcmd_Click() { close(); }

void version::closeEvent(QCloseEvent* event) {
  // Whoever answers closing shows a window before this one goes, so the
  // program never stands without a window and ends.
  if (!closing_) {
    // Set before the emit, so a second close event, even one raised by a slot answering the
    // signal, doesn't announce the closing again.
    closing_ = true;
    emit closing();
  }
  QDialog::closeEvent(event);
}

}  // namespace vemaru::forms
