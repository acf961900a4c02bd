#include "forms/version.h"

#include <QCloseEvent>

#include "toolkit/toolkit.h"
#include "vemaru/version.h"

using namespace Qt::Literals::StringLiterals;

namespace vemaru::forms {
namespace {

constexpr quint32 kBlack = 0x00000000;
constexpr quint32 kLightGrey = 0x00C0C0C0;

// clang-format off
constexpr ControlRow kControls[] = {
    // The caption, the program's name and its version, is set when the box is built.
    {.name = u"SSPanel1", .kind = ControlKind::Panel, .twips = {570, 75, 3000, 450}, .tab = 1,
     .font = {u"Matura MT Script Capitals", 14.25, true}, .fore = 0x00E0E0E0, .back = 0x00FF0000,
     .outer = Bevel::Raised, .inner = Bevel::Inset},
    {.name = u"SSPanel4", .kind = ControlKind::Panel, .twips = {600, 495, 2970, 270}, .tab = 4,
     .caption = u"- from OASYS(text) to CSV -", .fore = kBlack, .back = kLightGrey},
    {.name = u"SSPanel3", .kind = ControlKind::Panel, .twips = {735, 885, 2640, 225}, .tab = 3,
     .caption = u"Windows95/WindowsNT ready !!", .font = {u"ＭＳ Ｐゴシック", 7.5},
     .fore = 0x000000FF, .back = kLightGrey},
    {.name = u"SSPanel2", .kind = ControlKind::Panel, .twips = {210, 1230, 3690, 270}, .tab = 2,
     .caption = u"Vemaru Project", .font = {u"ＭＳ Ｐゴシック", 9, false, true}, .fore = kBlack,
     .back = kLightGrey},
    {.name = u"okcmd", .kind = ControlKind::Command, .twips = {1695, 1620, 810, 420}, .tab = 0,
     .caption = u"OK", .font = {u"ＭＳ Ｐゴシック", 9}},
};
// clang-format on

}  // namespace

std::span<const ControlRow> version::controlTable() { return kControls; }

version::version() {
  setObjectName(u"version"_s);
  setWindowTitle(u"バージョン情報 ..."_s);
  // A fixed frame with a caption only: no control menu, no buttons in it.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setWindowModality(Qt::ApplicationModal);
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(twipsSize(4110, 2130));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, vbColor(kLightGrey));
  setPalette(colours);
  setFont(lookupFont(u"ＭＳ Ｐゴシック"_s, 8.25));

  const FormControls controls = buildControls(this, controlTable());
  controls.get<SSPanel>(u"SSPanel1")->setCaption(u"Vemaru ver"_s + QString::fromUtf8(kVersion));
  okcmd = controls.get<SSCommand>(u"okcmd");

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
    closing_ = true;
    emit closing();
  }
  QDialog::closeEvent(event);
}

}  // namespace vemaru::forms
