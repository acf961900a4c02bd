#include "forms/options.h"

#include "toolkit/toolkit.h"

using namespace Qt::Literals::StringLiterals;

namespace vemaru::forms {
namespace {

// A folder as the settings keep it: the box's text, given a final separator
// (after its spaces at both ends are removed) when it has none.
std::string folderOf(QLineEdit* box) {
  const QString trimmed = trimSpaces(box->text());
  if (!trimmed.endsWith(pathSeparator())) box->setText(trimmed + pathSeparator());
  return box->text().toStdString();
}

constexpr quint32 kWhite = 0x00FFFFFF;
constexpr quint32 kBlue = 0x00FF0000;
constexpr quint32 kDarkRed = 0x00000080;
constexpr quint32 kLightGrey = 0x00C0C0C0;
constexpr FontChoice kBoxFont{u"ＭＳ Ｐゴシック", 9};
constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;

// Headings are white on blue between inset bevels; labels dark red on light
// grey. The text boxes and OK and Cancel are in 9 points, the rest in the
// form's font.
// clang-format off
constexpr ControlRow kControls[] = {
    {.name = u"SSPanel4", .kind = ControlKind::Panel, .twips = {180, 105, 1980, 330}, .tab = 11,
     .caption = u"データファイル", .fore = kWhite, .back = kBlue, .outer = Bevel::Inset,
     .inner = Bevel::Inset},
    {.name = u"OneLine", .kind = ControlKind::Check, .twips = {375, 585, 2025, 225}, .tab = 15,
     .caption = u"１行毎の編集を行なう."},
    {.name = u"SSPanel6", .kind = ControlKind::Panel, .twips = {570, 825, 4890, 240}, .tab = 16,
     .caption = u"（表題以外に行を区切る罫線がない表を対象とする場合に指定する）",
     .fore = kButtonTextColor, .back = kLightGrey, .alignment = kLeft},
    {.name = u"SSPanel1", .kind = ControlKind::Panel, .twips = {225, 1230, 1530, 210}, .tab = 2,
     .caption = u"変換元(Oasys) パス", .fore = kDarkRed, .back = kLightGrey, .alignment = kLeft,
     .labels = u"Src"},
    {.name = u"Src", .kind = ControlKind::TextBox, .twips = {1755, 1215, 4275, 270}, .tab = 0,
     .font = kBoxFont},
    {.name = u"refSrc", .kind = ControlKind::Command, .twips = {6015, 1215, 285, 285}, .tab = 4,
     .caption = u"...", .accessibleDescription = u"変換元のフォルダを参照する"},
    {.name = u"SSPanel2", .kind = ControlKind::Panel, .twips = {240, 1650, 1515, 210}, .tab = 3,
     .caption = u"変換先(CSV) パス", .fore = kDarkRed, .back = kLightGrey, .alignment = kLeft,
     .labels = u"Dest"},
    {.name = u"Dest", .kind = ControlKind::TextBox, .twips = {1755, 1605, 4290, 270}, .tab = 1,
     .font = kBoxFont},
    {.name = u"refDest", .kind = ControlKind::Command, .twips = {6015, 1605, 285, 285}, .tab = 5,
     .caption = u"...", .accessibleDescription = u"変換先のフォルダを参照する"},
    {.name = u"SSPanel3", .kind = ControlKind::Panel, .twips = {180, 2145, 1980, 330}, .tab = 10,
     .caption = u"変換後の動作指示", .fore = kWhite, .back = kBlue, .outer = Bevel::Inset,
     .inner = Bevel::Inset},
    {.name = u"DelFile", .kind = ControlKind::Check, .twips = {900, 2625, 3540, 240}, .tab = 6,
     .caption = u"変換元(Oasys)のデータファイルを削除する."},
    {.name = u"BootExl", .kind = ControlKind::Check, .twips = {900, 2925, 2400, 240}, .tab = 7,
     .caption = u"Microsoft Excel を起動する."},
    {.name = u"SSPanel5", .kind = ControlKind::Panel, .twips = {1230, 3180, 1215, 285}, .tab = 14,
     .caption = u"Excel へのパス", .fore = kDarkRed, .back = kLightGrey, .labels = u"Exl"},
    {.name = u"Exl", .kind = ControlKind::TextBox, .twips = {1365, 3405, 3495, 270}, .tab = 12,
     .font = kBoxFont},
    {.name = u"refExcel", .kind = ControlKind::Command, .twips = {4845, 3405, 285, 285}, .tab = 13,
     .caption = u"...", .accessibleDescription = u"Excel のフォルダを参照する"},
    {.name = u"okcmd", .kind = ControlKind::Command, .twips = {5625, 2880, 780, 420}, .tab = 8,
     .caption = u"ＯＫ", .font = kBoxFont},
    {.name = u"cancelcmd", .kind = ControlKind::Command, .twips = {5625, 3405, 780, 420}, .tab = 9,
     .caption = u"ｷｬﾝｾﾙ", .font = kBoxFont},
};
// clang-format on

}  // namespace

std::span<const ControlRow> options::controlTable() { return kControls; }

options::options(const Settings& settings, Services& services, QWidget* owner)
    : QDialog(owner), services_(services) {
  setObjectName(u"options"_s);
  setWindowTitle(u"設定"_s);
  // A dialog of the main window, so no task bar entry; a close box only.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setWindowModality(Qt::ApplicationModal);
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(twipsSize(6600, 4005));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  colours.setColor(QPalette::WindowText, colours.color(QPalette::ButtonText));
  setPalette(colours);
  setFont(lookupFont(u"ＭＳ Ｐゴシック"_s, 8.25));

  const FormControls controls = buildControls(this, controlTable());
  OneLine = controls.get<SSCheck>(u"OneLine");
  Src = controls.get<QLineEdit>(u"Src");
  refSrc = controls.get<SSCommand>(u"refSrc");
  Dest = controls.get<QLineEdit>(u"Dest");
  refDest = controls.get<SSCommand>(u"refDest");
  DelFile = controls.get<SSCheck>(u"DelFile");
  BootExl = controls.get<SSCheck>(u"BootExl");
  SSPanel5 = controls.get<SSPanel>(u"SSPanel5");
  Exl = controls.get<QLineEdit>(u"Exl");
  refExcel = controls.get<SSCommand>(u"refExcel");
  okcmd = controls.get<SSCommand>(u"okcmd");
  cancelcmd = controls.get<SSCommand>(u"cancelcmd");

  connect(BootExl, &SSCheck::clicked, this, &options::BootExl_Click);
  connect(refSrc, &SSCommand::clicked, this, &options::refSrc_Click);
  connect(refDest, &SSCommand::clicked, this, &options::refDest_Click);
  connect(refExcel, &SSCommand::clicked, this, &options::refExcel_Click);
  connect(okcmd, &SSCommand::clicked, this, &options::okcmd_Click);
  connect(cancelcmd, &SSCommand::clicked, this, &options::cancelcmd_Click);
  previewEscape(this, [this] { cancelcmd_Click(); });
  Form_Load(settings);
}

void options::Form_Load(const Settings& settings) {
  placeForm(this, 0.5, 0.4);
  OneLine->setChecked(settings.oneLine != 0);
  Src->setText(QString::fromStdString(settings.srcPath));
  Dest->setText(QString::fromStdString(settings.destPath));
  DelFile->setChecked(settings.delSrc != 0);
  BootExl->setChecked(settings.bootExcel != 0);
  Exl->setText(QString::fromStdString(settings.excelPath));
  enableExcelGroup(BootExl->isChecked());
}

void options::enableExcelGroup(bool enabled) {
  SSPanel5->setEnabled(enabled);
  Exl->setEnabled(enabled);
  refExcel->setEnabled(enabled);
}

void options::BootExl_Click(bool value) { enableExcelGroup(value); }

void options::refSrc_Click() { browse(refine::Target::Src); }

void options::refDest_Click() { browse(refine::Target::Dest); }

void options::refExcel_Click() { browse(refine::Target::Exl); }

void options::browse(refine::Target target) {
  auto* browser = new refine(target, services_);
  connect(browser, &refine::folderChosen, this, &options::takeFolder);
  browser->show();
}

void options::takeFolder(refine::Target target, const QString& folder) {
  switch (target) {
    case refine::Target::Src:
      Src->setText(folder);
      break;
    case refine::Target::Dest:
      Dest->setText(folder);
      break;
    case refine::Target::Exl:
      Exl->setText(folder);
      break;
  }
}

void options::okcmd_Click() {
  Settings chosen;
  chosen.oneLine = OneLine->isChecked() ? 1 : 0;
  chosen.srcPath = folderOf(Src);
  chosen.destPath = folderOf(Dest);
  chosen.delSrc = DelFile->isChecked() ? 1 : 0;
  chosen.bootExcel = BootExl->isChecked() ? 1 : 0;
  chosen.excelPath = folderOf(Exl);
  emit settingsChosen(chosen);
  close();
}

void options::cancelcmd_Click() {
  emit settingsKept();
  close();
}

}  // namespace vemaru::forms
