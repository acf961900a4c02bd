#include "forms/refine.h"

#include "toolkit/toolkit.h"

using namespace Qt::Literals::StringLiterals;

namespace vemaru::forms {
namespace {

constexpr quint32 kBlack = 0x00000000;
constexpr quint32 kWhite = 0x00FFFFFF;
constexpr quint32 kLightGrey = 0x00C0C0C0;

// clang-format off
constexpr ControlRow kControls[] = {
    // No border and the form's grey: it reads as a label, yet takes typing.
    {.name = u"Text1", .kind = ControlKind::TextBox, .twips = {195, 360, 3300, 195}, .tab = 0,
     .fore = kBlack, .back = kLightGrey, .border = false},
    {.name = u"Dir1", .kind = ControlKind::DirList, .twips = {150, 705, 2310, 1500}, .tab = 1,
     .fore = kBlack, .back = kWhite, .accessibleName = u"フォルダ"},
    {.name = u"Drive1", .kind = ControlKind::DriveList, .twips = {135, 2295, 2340, 300}, .tab = 2,
     .fore = kBlack, .back = kWhite, .accessibleName = u"ドライブ"},
    {.name = u"okcmd", .kind = ControlKind::Command, .twips = {2700, 1695, 750, 375}, .tab = 3,
     .caption = u"ＯＫ"},
    {.name = u"cancelcmd", .kind = ControlKind::Command, .twips = {2715, 2160, 735, 375}, .tab = 4,
     .caption = u"ｷｬﾝｾﾙ"},
    {.name = u"SSPanel1", .kind = ControlKind::Panel, .twips = {75, 75, 810, 225}, .tab = 5,
     .caption = u"指定パス", .font = {u"ＭＳ Ｐゴシック", 8.25}, .fore = 0x00000080,
     .back = kLightGrey, .labels = u"Text1"},
};
// clang-format on

}  // namespace

std::span<const ControlRow> refine::controlTable() { return kControls; }

refine::refine(Target target, Services& services) : target_(target), services_(services) {
  setObjectName(u"refine"_s);
  setWindowTitle(u"パスの参照…"_s);
  // Without a parent the browser gets a task bar entry of its own; a fixed
  // frame with a caption only, no control menu and no buttons in it.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setWindowModality(Qt::ApplicationModal);
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(twipsSize(3675, 2700));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, vbColor(kLightGrey));
  setPalette(colours);
  setFont(defaultFont());

  const FormControls controls = buildControls(this, controlTable());
  Text1 = controls.get<QLineEdit>(u"Text1");
  Dir1 = controls.get<DirListBox>(u"Dir1");
  Drive1 = controls.get<DriveListBox>(u"Drive1");
  okcmd = controls.get<SSCommand>(u"okcmd");
  cancelcmd = controls.get<SSCommand>(u"cancelcmd");

  connect(Dir1, &DirListBox::changed, this, &refine::Dir1_Change);
  connect(Drive1, &DriveListBox::changed, this, &refine::Drive1_Change);
  connect(okcmd, &SSCommand::clicked, this, &refine::okcmd_Click);
  connect(cancelcmd, &SSCommand::clicked, this, &refine::cancelcmd_Click);
  previewEscape(this, [this] { close(); });
  Form_Load();
}

void refine::Form_Load() {
  placeForm(this, 0.65, 0.57);
  QString folder = QString::fromStdString(services_.program_folder());
  if (!folder.endsWith(pathSeparator())) folder += pathSeparator();
  Text1->setText(folder);
  // Dir1 stays at the current directory until the user moves in it; the
  // drive list shows the drive that holds it.
  Drive1->selectDriveOf(Dir1->path());
}

void refine::Dir1_Change() {
  // The folder last reached in Dir1, ending with the separator.
  QString chosenPath = Dir1->path();
  if (!chosenPath.endsWith(pathSeparator())) chosenPath += pathSeparator();
  Text1->setText(chosenPath);
}

void refine::Drive1_Change() {
  if (Dir1->setPath(Drive1->drive())) return;
  services_.message_box("フロッピィドライブの準備ができていません。", MessageStyle::stop,
                        "ドライブ指定");
  Drive1->selectDriveOf(Dir1->path());
}

void refine::okcmd_Click() {
  emit folderChosen(target_, Text1->text());
  close();
}

void refine::cancelcmd_Click() { close(); }

}  // namespace vemaru::forms
