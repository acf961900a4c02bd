#include "forms/convert.h"

#include <QApplication>
#include <QIcon>
#include <QLayout>
#include <QMenuBar>

#include "forms/options.h"
#include "forms/version.h"
#include "run/run.h"
#include "toolkit/toolkit.h"
#include "vemaru/settings.h"

using namespace Qt::Literals::StringLiterals;

namespace vemaru::forms {
namespace {

constexpr quint32 kDarkRed = 0x00000080;
constexpr quint32 kFormGrey = 0x00C0C0C0;
constexpr FontChoice kLabelFont{u"ＭＳ Ｐゴシック", 8.25};
constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;

// clang-format off
constexpr ControlRow kControls[] = {
    {.name = u"Src", .kind = ControlKind::FileTextBox, .twips = {330, 930, 3792, 264}, .tab = 0,
     .caption = u"*.txt"},
    {.name = u"Dest", .kind = ControlKind::FileTextBox, .twips = {330, 1590, 3810, 270}, .tab = 1,
     .caption = u"*.csv"},
    {.name = u"Srcref", .kind = ControlKind::Command, .twips = {4110, 930, 285, 285}, .tab = 2,
     .caption = u"...", .accessibleDescription = u"変換元のデータファイルを選ぶ"},
    {.name = u"Destref", .kind = ControlKind::Command, .twips = {4110, 1590, 285, 285}, .tab = 3,
     .caption = u"...", .accessibleDescription = u"変換先のデータファイルを選ぶ"},
    {.name = u"runcmd", .kind = ControlKind::Command, .twips = {4770, 1350, 780, 435}, .tab = 4,
     .caption = u"変換"},
    {.name = u"SSPanel1", .kind = ControlKind::Panel, .twips = {270, 690, 2130, 195}, .tab = 5,
     .caption = u"変換元（OASYSのテキスト）", .font = kLabelFont, .fore = kDarkRed,
     .back = kFormGrey, .alignment = kLeft, .labels = u"Src"},
    {.name = u"SSPanel2", .kind = ControlKind::Panel, .twips = {270, 1365, 2355, 195}, .tab = 6,
     .caption = u"変換先（カンマ区切りファイル）", .font = kLabelFont, .fore = kDarkRed,
     .back = kFormGrey, .alignment = kLeft, .labels = u"Dest"},
    {.name = u"SSPanel3", .kind = ControlKind::Panel, .twips = {225, 105, 5295, 285}, .tab = 7,
     .caption = u"変換元／変換先ファイル名を選択して【変換】をクリックして下さい.",
     .fore = 0x00E0E0E0, .back = 0x00808080, .outer = Bevel::Raised},
};
// clang-format on

}  // namespace

std::span<const ControlRow> convert::controlTable() { return kControls; }

convert::convert(Program& program, Services& services) : program_(program), services_(services) {
  setObjectName(u"convert"_s);
  setWindowTitle(u"Vemaru -Oasysからの変貌-"_s);
  // A fixed frame with a minimise button and a close box, no maximise button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowIcon(QIcon(u":/vemaru/vemaru.png"_s));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, vbColor(0x00C0C0C0));
  colours.setColor(QPalette::WindowText, vbColor(0x00404040));
  setPalette(colours);
  setFont(defaultFont());

  auto* client = new QWidget(this);
  client->setObjectName(u"client"_s);
  client->setFixedSize(twipsSize(5790, 2130));
  setCentralWidget(client);

  const FormControls controls = buildControls(client, controlTable());
  Src = controls.get<TextBox>(u"Src");
  Dest = controls.get<TextBox>(u"Dest");
  Srcref = controls.get<SSCommand>(u"Srcref");
  Destref = controls.get<SSCommand>(u"Destref");
  runcmd = controls.get<SSCommand>(u"runcmd");

  refFiles = new CommonDialog(this);
  refFiles->setObjectName(u"refFiles"_s);

  mnuend = menuBar()->addAction(u"終了(&X)"_s);
  mnuend->setObjectName(u"mnuend"_s);
  mnuopt = menuBar()->addAction(u"オプション(&O)"_s);
  mnuopt->setObjectName(u"mnuopt"_s);
  mnuhelp = menuBar()->addMenu(u"ヘルプ(&H)"_s);
  mnuhelp->setObjectName(u"mnuhelp"_s);
  mnuconts = mnuhelp->addAction(u"目次(&C)"_s);
  mnuconts->setObjectName(u"mnuconts"_s);
  mnuconts->setShortcut(QKeySequence(Qt::Key_F1));
  mnubar = mnuhelp->addSeparator();
  mnubar->setObjectName(u"mnubar"_s);
  mnubar->setText(u"-"_s);
  mnuver = mnuhelp->addAction(u"バージョン情報(&A)..."_s);
  mnuver->setObjectName(u"mnuver"_s);

  connect(Src, &TextBox::textChanged, this, &convert::Src_Change);
  connect(Dest, &TextBox::textChanged, this, &convert::Dest_Change);
  connect(Src, &TextBox::fileDropped, this, [this](const QString& path) {
    const QString remembered = Src->text();
    srcFile = path.toStdString();
    take(Src, srcFile, remembered);
  });
  connect(Dest, &TextBox::fileDropped, this, [this](const QString& path) {
    const QString remembered = Dest->text();
    destFile = path.toStdString();
    take(Dest, destFile, remembered);
  });
  connect(Srcref, &SSCommand::clicked, this, &convert::Srcref_Click);
  connect(Destref, &SSCommand::clicked, this, &convert::Destref_Click);
  connect(runcmd, &SSCommand::clicked, this, &convert::runcmd_Click);
  connect(mnuend, &QAction::triggered, this, &convert::mnuend_Click);
  connect(mnuopt, &QAction::triggered, this, &convert::mnuopt_Click);
  connect(mnuconts, &QAction::triggered, this, &convert::mnuconts_Click);
  connect(mnuver, &QAction::triggered, this, &convert::mnuver_Click);

  // The client area keeps its size; the window is the client and the menu bar.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  Form_Load();
}

bool convert::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) Form_Activate();
  return QMainWindow::event(event);
}

void convert::Form_Load() {
  adjustSize();
  placeForm(this, 0.5, 0.35);
  runcmd->setEnabled(false);
  Settings& settings = program_.settings;
  LoadSettings(settings, settings_file(services_.program_folder()));
  assignText(Src, QString::fromStdString(settings.srcPath) + u"*.txt"_s);
  assignText(Dest, QString::fromStdString(settings.destPath) + u"*.csv"_s);
}

void convert::Form_Activate() {
  if (program_.settingsSaved)
    LoadSettings(program_.settings, settings_file(services_.program_folder()));
}

void convert::Src_Change() {
  srcFile = Src->text().toStdString();
  const QString other = Dest->text();
  runcmd->setEnabled(!other.contains(u"*.csv"_s) && !other.endsWith(pathSeparator()));
}

void convert::Dest_Change() {
  destFile = Dest->text().toStdString();
  const QString other = Src->text();
  runcmd->setEnabled(!other.contains(u"*.txt"_s) && !other.endsWith(pathSeparator()));
}

void convert::choose(TextBox* field, std::string& path, const FileChoice& choice) {
  const QString remembered = field->text();
  refFiles->fileName = choice.pattern;
  refFiles->dialogTitle = choice.title;
  refFiles->filter = choice.filter;
  refFiles->initDir = QString::fromStdString(choice.initDir);
  refFiles->flags = choice.flags;
  refFiles->showOpen();
  path = refFiles->fileName.toStdString();
  if (path.empty()) {
    services_.message_box(choice.message, MessageStyle::exclamation, choice.messageTitle);
    return;
  }
  // A cancelled dialog hands back the pattern it was opened with.
  if (refFiles->fileName == choice.pattern) path = remembered.toStdString();
  take(field, path, remembered);
}

void convert::take(TextBox* field, std::string& path, const QString& remembered) {
  const QString chosen = QString::fromStdString(path);
  if (chosen != remembered) field->setText(chosen);
}

void convert::Srcref_Click() {
  choose(
      Src, srcFile,
      {u"*.txt"_s, u"変換元のデータファイルの指定"_s,
       u"*.txt(OASYS→DOS変換ファイル)|*.txt|*.*(すべてのファイル)|*.*"_s, program_.settings.srcPath,
       kOpenReadOnly, "変換元データファイルが指定されていません.", "変換元データファイルの指定"});
}

void convert::Destref_Click() {
  choose(
      Dest, destFile,
      {u"*.csv"_s, u"変換先のデータファイルの指定"_s,
       u"*.csv(カンマ\",\"区切りファイル)|*.csv|*.*(すべてのファイル)|*.*|*.xlsx(Excel ブック)|*.xlsx"_s,
       program_.settings.destPath, 0, "変換先データファイルが指定されていません.",
       "変換先データファイルの指定"});
}

void convert::runcmd_Click() {
  // srcFile is the window's own: a relative source the run makes absolute
  // stays absolute here, while the field keeps the text as typed.
  run_conversion(srcFile, destFile, program_.settings, services_);
}

void convert::mnuend_Click() {
  QApplication::closeAllWindows();
  QCoreApplication::quit();
}

void convert::mnuopt_Click() {
  auto* dialog = new options(program_.settings, services_, this);
  connect(dialog, &options::settingsChosen, this, &convert::applyOptions);
  connect(dialog, &options::settingsKept, this, &convert::keepOptions);
  dialog->show();
}

void convert::applyOptions(const Settings& chosen) {
  program_.settings = chosen;
  // The fields show the new folders before the file is written, and keep
  // them whether or not it can be.
  assignText(Src, QString::fromStdString(chosen.srcPath) + u"*.txt"_s);
  assignText(Dest, QString::fromStdString(chosen.destPath) + u"*.csv"_s);
  // Loading the old file on the next activation would undo the new values,
  // which hold for this run all the same.
  program_.settingsSaved = saveSettings();
}

void convert::keepOptions() {
  saveSettings();
  program_.settingsSaved = false;
}

bool convert::saveSettings() {
  const std::string file = settings_file(services_.program_folder());
  const auto error = SaveSettings(program_.settings, file);
  if (!error) return true;
  services_.message_box("設定ファイル (" + file + ") に書き込めませんでした.\r\n\r\n" + *error,
                        MessageStyle::stop, "設定の保存");
  return false;
}

void convert::mnuconts_Click() { refFiles->showHelp(); }

void convert::mnuver_Click() {
  // The box shows before the main window unloads, so the program never
  // stands without a window and ends; as the box closes, the program opens a
  // fresh main window.
  auto* box = new version;
  connect(box, &version::closing, box, [&program = program_] { program.openMainWindow(); });
  box->show();
  close();
}

}  // namespace vemaru::forms
