/*
 * Builds the settings dialog, shows a Settings value in its controls and hands the user's edits
 * out by signal. The constructor makes and wires the controls before Form_Load fills them. From
 * then on the controls alone hold the edits, and nothing is written to disk here. A browse button
 * opens a refine window, whose folderChosen signal brings the choice back to takeFolder. OK
 * gathers the controls into a new Settings for settingsChosen, while Cancel and Esc emit
 * settingsKept and drop the edits.
 */
#include "forms/options.h"

#include "toolkit.h"

using namespace Qt::Literals::StringLiterals;

namespace vemaru::forms {
namespace {

// A folder as the settings keep it: the box's text, given a final separator
// (after its spaces at both ends are removed) when it has none.
std::string folderOf(QLineEdit* box) {
  // The trimmed copy decides, but the box is rewritten only when a separator is missing. With a
  // backslash as separator, " C:\data " becomes "C:\data\", and an empty box becomes the separator
  // alone.
  const QString trimmed = trimSpaces(box->text());
  if (!trimmed.endsWith(pathSeparator())) box->setText(trimmed + pathSeparator());
  return box->text().toStdString();
}

}  // namespace

options::options(const Settings& settings, Services& services, QWidget* owner)
    : QDialog(owner), services_(services) {
  setObjectName(u"options"_s);
  setWindowTitle(u"設定"_s);
  // A dialog of the main window, so no task bar entry; a close box only.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setWindowModality(Qt::ApplicationModal);
  // Closing destroys the dialog, so it must be created with new, and no plain pointer to it may be
  // used afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  // Sizes and positions are in twips, 15 to a pixel at 96 dpi: 6600 by 4005 is 440 by 267 pixels
  // there.
  setFixedSize(twipsSize(6600, 4005));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  colours.setColor(QPalette::WindowText, colours.color(QPalette::ButtonText));
  setPalette(colours);
  setFont(lookupFont(u"ＭＳ Ｐゴシック"_s, 8.25));
  const QFont boxFont = lookupFont(u"ＭＳ Ｐゴシック"_s, 9);

  // The low byte is red and the third byte blue, the reverse of the usual RRGGBB: 0x00FF0000 is
  // blue and 0x00000080 dark red.
  const QColor blue = vbColor(0x00FF0000);
  const QColor darkRed = vbColor(0x00000080);
  const QColor lightGrey = vbColor(0x00C0C0C0);

  auto heading = [&](SSPanel* panel) {
    panel->setColors(Qt::white, blue);
    panel->setBevels(Bevel::Inset, Bevel::Inset);
  };
  auto label = [&](SSPanel* panel, Qt::Alignment alignment) {
    panel->setColors(darkRed, lightGrey);
    panel->setAlignment(alignment | Qt::AlignVCenter);
  };

  SSPanel4 = new SSPanel(u"データファイル"_s, this);
  placeControl(SSPanel4, u"SSPanel4"_s, 180, 105, 1980, 330);
  heading(SSPanel4);

  OneLine = new SSCheck(u"１行毎の編集を行なう."_s, this);
  placeControl(OneLine, u"OneLine"_s, 375, 585, 2025, 225);

  SSPanel6 = new SSPanel(u"（表題以外に行を区切る罫線がない表を対象とする場合に指定する）"_s, this);
  placeControl(SSPanel6, u"SSPanel6"_s, 570, 825, 4890, 240);
  SSPanel6->setColors(palette().color(QPalette::ButtonText), lightGrey);
  SSPanel6->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  SSPanel1 = new SSPanel(u"変換元(Oasys) パス"_s, this);
  placeControl(SSPanel1, u"SSPanel1"_s, 225, 1230, 1530, 210);
  label(SSPanel1, Qt::AlignLeft);

  Src = new QLineEdit(this);
  placeControl(Src, u"Src"_s, 1755, 1215, 4275, 270);

  refSrc = new SSCommand(u"..."_s, this);
  placeControl(refSrc, u"refSrc"_s, 6015, 1215, 285, 285);

  SSPanel2 = new SSPanel(u"変換先(CSV) パス"_s, this);
  placeControl(SSPanel2, u"SSPanel2"_s, 240, 1650, 1515, 210);
  label(SSPanel2, Qt::AlignLeft);

  Dest = new QLineEdit(this);
  placeControl(Dest, u"Dest"_s, 1755, 1605, 4290, 270);

  refDest = new SSCommand(u"..."_s, this);
  placeControl(refDest, u"refDest"_s, 6015, 1605, 285, 285);

  SSPanel3 = new SSPanel(u"変換後の動作指示"_s, this);
  placeControl(SSPanel3, u"SSPanel3"_s, 180, 2145, 1980, 330);
  heading(SSPanel3);

  DelFile = new SSCheck(u"変換元(Oasys)のデータファイルを削除する."_s, this);
  placeControl(DelFile, u"DelFile"_s, 900, 2625, 3540, 240);

  BootExl = new SSCheck(u"Microsoft Excel を起動する."_s, this);
  placeControl(BootExl, u"BootExl"_s, 900, 2925, 2400, 240);

  SSPanel5 = new SSPanel(u"Excel へのパス"_s, this);
  placeControl(SSPanel5, u"SSPanel5"_s, 1230, 3180, 1215, 285);
  label(SSPanel5, Qt::AlignHCenter);

  Exl = new QLineEdit(this);
  placeControl(Exl, u"Exl"_s, 1365, 3405, 3495, 270);

  refExcel = new SSCommand(u"..."_s, this);
  placeControl(refExcel, u"refExcel"_s, 4845, 3405, 285, 285);

  okcmd = new SSCommand(u"ＯＫ"_s, this);
  placeControl(okcmd, u"okcmd"_s, 5625, 2880, 780, 420);

  cancelcmd = new SSCommand(u"ｷｬﾝｾﾙ"_s, this);
  placeControl(cancelcmd, u"cancelcmd"_s, 5625, 3405, 780, 420);

  // The casts give the list one element type, which the loop needs to deduce it from both line
  // edits and buttons.
  for (QWidget* control : {static_cast<QWidget*>(Src), static_cast<QWidget*>(Dest),
                           static_cast<QWidget*>(Exl), static_cast<QWidget*>(okcmd),
                           static_cast<QWidget*>(cancelcmd)})
    control->setFont(boxFont);
  SSPanel1->setBuddy(Src);
  SSPanel2->setBuddy(Dest);
  SSPanel5->setBuddy(Exl);
  Src->setAccessibleName(SSPanel1->caption());
  Dest->setAccessibleName(SSPanel2->caption());
  Exl->setAccessibleName(SSPanel5->caption());
  // The three buttons share the caption "...", so only these descriptions tell them apart for a
  // screen reader.
  refSrc->setAccessibleDescription(u"変換元のフォルダを参照する"_s);
  refDest->setAccessibleDescription(u"変換先のフォルダを参照する"_s);
  refExcel->setAccessibleDescription(u"Excel のフォルダを参照する"_s);

  // Tab order differs from the layout: the Excel path and its button follow Cancel, and OneLine,
  // near the top, comes last.
  chainTabOrder({Src, Dest, refSrc, refDest, DelFile, BootExl, okcmd, cancelcmd, Exl, refExcel,
               OneLine});

  connect(BootExl, &SSCheck::clicked, this, &options::BootExl_Click);
  connect(refSrc, &SSCommand::clicked, this, &options::refSrc_Click);
  connect(refDest, &SSCommand::clicked, this, &options::refDest_Click);
  connect(refExcel, &SSCommand::clicked, this, &options::refExcel_Click);
  connect(okcmd, &SSCommand::clicked, this, &options::okcmd_Click);
  connect(cancelcmd, &SSCommand::clicked, this, &options::cancelcmd_Click);
  // Esc takes Cancel's path so that settingsKept is emitted; QDialog's own handling would only
  // reject the dialog.
  previewEscape(this, [this] { cancelcmd_Click(); });
  Form_Load(settings);
}

void options::Form_Load(const Settings& settings) {
  placeForm(this, 0.5, 0.4);
  // Any nonzero flag shows as checked, and OK gives back 1, so a stored 2 returns as 1.
  OneLine->setChecked(settings.oneLine != 0);
  Src->setText(QString::fromStdString(settings.srcPath));
  Dest->setText(QString::fromStdString(settings.destPath));
  DelFile->setChecked(settings.delSrc != 0);
  BootExl->setChecked(settings.bootExcel != 0);
  Exl->setText(QString::fromStdString(settings.excelPath));
  // Called directly because setChecked does not emit clicked, the signal that BootExl_Click waits
  // for.
  enableExcelGroup(BootExl->isChecked());
}

// Disabling keeps the text in Exl, so OK still passes the Excel path on when BootExl is unchecked.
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
  // show() returns at once; the folder arrives later through the signal. If this dialog is
  // destroyed first, Qt drops the connection and takeFolder is not called.
  auto* browser = new refine(target, services_);
  connect(browser, &refine::folderChosen, this, &options::takeFolder);
  browser->show();
}

// The folder goes in as received; folderOf adds a missing separator only when OK is pressed.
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
  // Emitted before close(), so directly connected receivers finish while the dialog is still open.
  emit settingsChosen(chosen);
  close();
}

// The close box does not come through here, so closing that way emits neither settingsKept nor
// settingsChosen.
void options::cancelcmd_Click() {
  emit settingsKept();
  close();
}

}  // namespace vemaru::forms
