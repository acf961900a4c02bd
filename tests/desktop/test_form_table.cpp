/*
 * Builds one small form from a table of rows and checks that the controls match it in class,
 * place, text, look, labelling and tab order. init() makes a form with a known font and button
 * text colour and passes it with kTable to buildControls(). The tests then look controls up by
 * name, through the returned FormControls or among the form's children. Expected values are mostly
 * written out again by hand, so a change to a row of kTable usually needs a matching change in a
 * test.
 */
#include <QFontInfo>
#include <QLineEdit>
#include <QTest>

#include "toolkit/controls.h"
#include "toolkit/form_table.h"
#include "toolkit/threed.h"
#include "toolkit/toolkit.h"

using namespace Qt::Literals::StringLiterals;
using vemaru::Bevel;
using vemaru::ControlKind;
using vemaru::ControlRow;
using vemaru::FormControls;
using vemaru::SSPanel;

namespace {

// A small form of every kind, out of tab order, with a panel between the
// controls that take the focus.
// clang-format off
constexpr ControlRow kTable[] = {
    {.name = u"Heading", .kind = ControlKind::Panel, .twips = {150, 75, 3000, 450}, .tab = 2,
     .caption = u"見出し", .font = {u"ＭＳ Ｐゴシック", 14.25, true, true}, .fore = 0x00E0E0E0,
     .back = 0x00FF0000, .outer = Bevel::Raised, .inner = Bevel::Inset},
    {.name = u"Label", .kind = ControlKind::Panel, .twips = {150, 600, 1500, 210}, .tab = 5,
     .caption = u"変換元 パス", .fore = vemaru::kButtonTextColor, .back = 0x00C0C0C0,
     .alignment = Qt::AlignLeft | Qt::AlignVCenter, .labels = u"Path"},
    {.name = u"Path", .kind = ControlKind::TextBox, .twips = {1650, 600, 2400, 270}, .tab = 1,
     .caption = u"/in/", .fore = 0x00000080, .back = 0x00C0C0C0, .border = false},
    {.name = u"File", .kind = ControlKind::FileTextBox, .twips = {150, 900, 2400, 270}, .tab = 0,
     .caption = u"*.txt"},
    {.name = u"Browse", .kind = ControlKind::Command, .twips = {4050, 600, 285, 285}, .tab = 4,
     .caption = u"...", .accessibleDescription = u"フォルダを参照する"},
    {.name = u"Flag", .kind = ControlKind::Check, .twips = {150, 1200, 2400, 240}, .tab = 3,
     .caption = u"削除する."},
    {.name = u"Folders", .kind = ControlKind::DirList, .twips = {150, 1500, 2310, 1500}, .tab = 6,
     .fore = 0x00000000, .back = 0x00FFFFFF, .accessibleName = u"フォルダ"},
    {.name = u"Drives", .kind = ControlKind::DriveList, .twips = {150, 3100, 2340, 300}, .tab = 7},
};
// clang-format on

}  // namespace

// Qt Test runs the private slots as tests. It calls init() and cleanup() around each test and each
// data row, so a test may change the form freely, and a slot ending in _data only supplies rows to
// the test of the same name.
class FormTableTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void eachRowBuildsItsKindNamedAndPlaced_data();
  void eachRowBuildsItsKindNamedAndPlaced();
  void rowsBuildInTableOrder();
  void captionsAreShownAndTextBoxesStartWithTheirText();
  void aPanelGetsItsFontColoursBevelsAndAlignment();
  void aRowWithoutALookKeepsTheFormsFontAndACentredCaption();
  void textBoxesAndListsTakeTheirColoursAsTextAndBase();
  void theButtonTextColourIsTheFormsOwn();
  void aLabelNamesItsControl();
  void accessibleNamesAndDescriptionsAreGiven();
  void controlsThatTakeTheFocusAreChainedByTabNumber();

 private:
  // Owns the controls too, as they are children of the form.
  std::unique_ptr<QWidget> form_;
  FormControls controls_;
};

void FormTableTest::init() {
  form_ = std::make_unique<QWidget>();
  form_->setFont(vemaru::lookupFont(u"ＭＳ Ｐゴシック"_s, 8.25));
  QPalette colours = form_->palette();
  // An arbitrary colour that no row of kTable mentions, so that finding it on a panel proves it
  // came from the form's palette.
  colours.setColor(QPalette::ButtonText, QColor(0x12, 0x34, 0x56));
  form_->setPalette(colours);
  // Font and palette are already on the form here, so the controls are built against the values
  // the tests expect.
  controls_ = vemaru::buildControls(form_.get(), kTable);
}

void FormTableTest::cleanup() { form_.reset(); }

void FormTableTest::eachRowBuildsItsKindNamedAndPlaced_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("className");
  // A plain text box is an ordinary QLineEdit, while one that takes a file has a class of its own.
  // The class name is compared exactly, so building the subclass for both would fail.
  QTest::newRow("text box") << u"Path"_s << u"QLineEdit"_s;
  QTest::newRow("text box that takes a file") << u"File"_s << u"vemaru::TextBox"_s;
  QTest::newRow("panel") << u"Label"_s << u"vemaru::SSPanel"_s;
  QTest::newRow("command") << u"Browse"_s << u"vemaru::SSCommand"_s;
  QTest::newRow("check box") << u"Flag"_s << u"vemaru::SSCheck"_s;
  QTest::newRow("directory list") << u"Folders"_s << u"vemaru::DirListBox"_s;
  QTest::newRow("drive list") << u"Drives"_s << u"vemaru::DriveListBox"_s;
}

void FormTableTest::eachRowBuildsItsKindNamedAndPlaced() {
  QFETCH(QString, name);
  QFETCH(QString, className);
  // Searching direct children only shows that the control sits on the form itself and not inside
  // another control.
  auto* control = form_->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
  QVERIFY(control);
  QCOMPARE(QString::fromLatin1(control->metaObject()->className()), className);
  QCOMPARE(controls_.get<QWidget>(name), control);
  // Finds the row again by name to get its place. The geometry is compared in pixels, through the
  // same twips conversion the toolkit offers. A name missing from kTable would skip the comparison
  // without failing.
  for (const ControlRow& row : kTable)
    if (row.name == name)
      QCOMPARE(control->geometry(), vemaru::twipsRect(row.twips.x(), row.twips.y(),
                                                      row.twips.width(), row.twips.height()));
}

void FormTableTest::rowsBuildInTableOrder() {
  QStringList built;
  // Takes in the form's whole child list, so an extra child, named or not, fails the comparison as
  // surely as a wrong order does. QObject keeps children in the order they were added.
  for (QObject* child : form_->children()) built << child->objectName();
  QStringList table;
  for (const ControlRow& row : kTable) table << row.name.toString();
  QCOMPARE(built, table);
}

void FormTableTest::captionsAreShownAndTextBoxesStartWithTheirText() {
  QCOMPARE(controls_.get<SSPanel>(u"Heading")->caption(), u"見出し"_s);
  QCOMPARE(controls_.get<QAbstractButton>(u"Browse")->text(), u"..."_s);
  QCOMPARE(controls_.get<QAbstractButton>(u"Flag")->text(), u"削除する."_s);
  QCOMPARE(controls_.get<QLineEdit>(u"Path")->text(), u"/in/"_s);
  QCOMPARE(controls_.get<vemaru::TextBox>(u"File")->text(), u"*.txt"_s);
}

void FormTableTest::aPanelGetsItsFontColoursBevelsAndAlignment() {
  const auto* heading = controls_.get<SSPanel>(u"Heading");
  QCOMPARE(heading->font().pointSizeF(), 14.25);
  QVERIFY(heading->font().bold());
  QVERIFY(heading->font().underline());
  // QFontInfo gives the family really in use, not the one asked for. Any of the fallbacks will do,
  // since the Japanese font need not be installed.
  QVERIFY(
      vemaru::fontFallbacks(u"ＭＳ Ｐゴシック"_s).contains(QFontInfo(heading->font()).family()));
  // Colours in the table hold blue in the high byte and red in the low one: 0x00FF0000 in the row
  // comes out as pure blue, QColor(0, 0, 0xFF).
  QCOMPARE(heading->foreColor(), QColor(0xE0, 0xE0, 0xE0));
  QCOMPARE(heading->backColor(), QColor(0, 0, 0xFF));
  QCOMPARE(heading->bevelOuter(), Bevel::Raised);
  QCOMPARE(heading->bevelInner(), Bevel::Inset);
  QCOMPARE(controls_.get<SSPanel>(u"Label")->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
}

void FormTableTest::aRowWithoutALookKeepsTheFormsFontAndACentredCaption() {
  // Label's row gives no font or bevels, Heading's no alignment, and File's neither border nor
  // font, so between them the three show the defaults.
  const auto* label = controls_.get<SSPanel>(u"Label");
  QCOMPARE(label->font().pointSizeF(), 8.25);
  QCOMPARE(label->bevelOuter(), Bevel::None);
  QCOMPARE(label->bevelInner(), Bevel::None);
  QCOMPARE(controls_.get<SSPanel>(u"Heading")->alignment(), Qt::AlignCenter);
  QVERIFY(controls_.get<QLineEdit>(u"File")->hasFrame());
  QCOMPARE(controls_.get<QLineEdit>(u"File")->font().pointSizeF(), 8.25);
}

void FormTableTest::textBoxesAndListsTakeTheirColoursAsTextAndBase() {
  const auto* path = controls_.get<QLineEdit>(u"Path");
  QVERIFY(!path->hasFrame());
  QCOMPARE(path->palette().color(QPalette::Base), QColor(0xC0, 0xC0, 0xC0));
  // 0x00000080 in Path's row has only its low byte set, which is red, hence QColor(0x80, 0, 0).
  QCOMPARE(path->palette().color(QPalette::Text), QColor(0x80, 0, 0));
  const auto* folders = controls_.get<vemaru::DirListBox>(u"Folders");
  QCOMPARE(folders->palette().color(QPalette::Base), QColor(Qt::white));
  QCOMPARE(folders->palette().color(QPalette::Text), QColor(Qt::black));
}

void FormTableTest::theButtonTextColourIsTheFormsOwn() {
  // Label's row asks for kButtonTextColor, which stands for the palette entry set in init() and
  // not for a fixed colour.
  QCOMPARE(controls_.get<SSPanel>(u"Label")->foreColor(), QColor(0x12, 0x34, 0x56));
}

void FormTableTest::aLabelNamesItsControl() {
  auto* path = controls_.get<QLineEdit>(u"Path");
  // Label comes before Path in kTable and rows build in table order, so the link can only be made
  // once the later control exists. Path's row has no accessible name; the label's caption supplies
  // it.
  QCOMPARE(controls_.get<SSPanel>(u"Label")->buddy(), path);
  QCOMPARE(path->accessibleName(), u"変換元 パス"_s);
}

void FormTableTest::accessibleNamesAndDescriptionsAreGiven() {
  QCOMPARE(controls_.get<QWidget>(u"Folders")->accessibleName(), u"フォルダ"_s);
  QCOMPARE(controls_.get<QWidget>(u"Browse")->accessibleDescription(), u"フォルダを参照する"_s);
}

void FormTableTest::controlsThatTakeTheFocusAreChainedByTabNumber() {
  form_->show();
  // Until the window is active no widget in it has the focus, and the check on focusWidget() would
  // fail.
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  QWidget* first = controls_.get<QWidget>(u"File");
  QCOMPARE(QApplication::focusWidget(), first);
  QStringList order;
  QWidget* control = first;
  // The focus chain is a ring, so the walk ends on coming back to File. It also passes the panels
  // and the form, which the focus policy filters out. The tab numbers 0, 1, 3, 4, 6, 7 remain; 2
  // and 5 belong to panels and leave gaps.
  do {
    if (control->focusPolicy() & Qt::TabFocus) order << control->objectName();
    control = control->nextInFocusChain();
  } while (control != first);
  QCOMPARE(order,
           (QStringList{u"File"_s, u"Path"_s, u"Flag"_s, u"Browse"_s, u"Folders"_s, u"Drives"_s}));
}

// The class is declared in a source file and has Q_OBJECT, so its generated moc code has to be
// included here, after the class.
QTEST_MAIN(FormTableTest)
#include "test_form_table.moc"
