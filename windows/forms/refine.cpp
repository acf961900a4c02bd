#include "forms/refine.h"

#include "toolkit.h"

using namespace Qt::Literals::StringLiterals;

namespace vemaru::forms {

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
  const QColor lightGrey = vbColor(0x00C0C0C0);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, lightGrey);
  setPalette(colours);
  setFont(defaultFont());

  Text1 = new QLineEdit(this);
  placeControl(Text1, u"Text1"_s, 195, 360, 3300, 195);
  // No border and the form's grey: it reads as a label, yet takes typing.
  Text1->setFrame(false);
  QPalette label = Text1->palette();
  label.setColor(QPalette::Base, lightGrey);
  label.setColor(QPalette::Text, Qt::black);
  Text1->setPalette(label);

  Dir1 = new DirListBox(this);
  placeControl(Dir1, u"Dir1"_s, 150, 705, 2310, 1500);
  Dir1->setAccessibleName(u"フォルダ"_s);

  Drive1 = new DriveListBox(this);
  placeControl(Drive1, u"Drive1"_s, 135, 2295, 2340, 300);
  Drive1->setAccessibleName(u"ドライブ"_s);
  for (QWidget* list : {static_cast<QWidget*>(Dir1), static_cast<QWidget*>(Drive1)}) {
    QPalette white = list->palette();
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Text, Qt::black);
    list->setPalette(white);
  }

  okcmd = new SSCommand(u"ＯＫ"_s, this);
  placeControl(okcmd, u"okcmd"_s, 2700, 1695, 750, 375);
  cancelcmd = new SSCommand(u"ｷｬﾝｾﾙ"_s, this);
  placeControl(cancelcmd, u"cancelcmd"_s, 2715, 2160, 735, 375);

  SSPanel1 = new SSPanel(u"指定パス"_s, this);
  placeControl(SSPanel1, u"SSPanel1"_s, 75, 75, 810, 225);
  SSPanel1->setColors(vbColor(0x00000080), lightGrey);
  SSPanel1->setFont(lookupFont(u"ＭＳ Ｐゴシック"_s, 8.25));
  SSPanel1->setBuddy(Text1);
  Text1->setAccessibleName(SSPanel1->caption());

  chainTabOrder({Text1, Dir1, Drive1, okcmd, cancelcmd});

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
  services_.message_box("フロッピィドライブの準備ができていません。", MessageStyle::stop, "ドライブ指定");
  Drive1->selectDriveOf(Dir1->path());
}

void refine::okcmd_Click() {
  emit folderChosen(target_, Text1->text());
  close();
}

void refine::cancelcmd_Click() { close(); }

}  // namespace vemaru::forms
