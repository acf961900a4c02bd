/*
 * Checks the helpers from which the forms are built. Conversions and trimming run through tables
 * of values, while fonts, placing and key handling are tried on the real screen and windows.
 * Expected positions are worked out from the primary screen, so they hold at any resolution; the
 * font checks depend on the faces installed on the machine. The key tests compare two records, the
 * keys a form's handler saw and the text that reached its box.
 */
#include <QFontDatabase>
#include <QFontInfo>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "toolkit/toolkit.h"

using namespace Qt::Literals::StringLiterals;
using vemaru::KeyPreview;

class ToolkitTest : public QObject {
  Q_OBJECT
 private slots:
  void twipsBecomePixelsAtTheScreensResolution_data();
  void twipsBecomePixelsAtTheScreensResolution();
  void rectanglesInTwipsUseTheLogicalResolution();
  void colourValuesAreBlueGreenRed_data();
  void colourValuesAreBlueGreenRed();
  void requestedFontsFallBackToInstalledFaces_data();
  void requestedFontsFallBackToInstalledFaces();
  void japaneseTextNeverFallsToBoxes();
  void formsArePlacedByTheirCentre();
  void assigningTextRunsChangeEvenWhenTheTextStays();
  void onlySpacesAreTrimmed_data();
  void onlySpacesAreTrimmed();
  void theFormSeesEscBeforeTheFocusedControl();
  void keysTheFormLeavesReachTheFocusedControl();
  void japaneseTranslationsOfQtAreLoaded();
};

void ToolkitTest::twipsBecomePixelsAtTheScreensResolution_data() {
  QTest::addColumn<int>("twips");
  QTest::addColumn<qreal>("dpi");
  QTest::addColumn<int>("pixels");
  QTest::newRow("15 twips a pixel at 96 dpi") << 15 << 96.0 << 1;
  QTest::newRow("an inch at 96 dpi") << 1440 << 96.0 << 96;
  QTest::newRow("an inch at 120 dpi") << 1440 << 120.0 << 120;
  // A twip is 1/1440 of an inch: 3792 * 96 / 1440 = 252.8, which rounds up to 253.
  QTest::newRow("rounds to the nearest pixel") << 3792 << 96.0 << 253;
  // 3802 * 96 / 1440 is about 253.47, which rounds down to 253.
  QTest::newRow("rounds down below the half") << 3795 + 7 << 96.0 << 253;
  QTest::newRow("zero") << 0 << 144.0 << 0;
}

void ToolkitTest::twipsBecomePixelsAtTheScreensResolution() {
  QFETCH(int, twips);
  QFETCH(qreal, dpi);
  QFETCH(int, pixels);
  QCOMPARE(vemaru::twipsToPixels(twips, dpi), pixels);
}

void ToolkitTest::rectanglesInTwipsUseTheLogicalResolution() {
  const qreal dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchX();
  const QRect rect = vemaru::twipsRect(1440, 720, 2880, 360);
  // The arguments are left, top, width and height. At 96 dpi this gives 96, 48, 192, 24; the
  // horizontal resolution serves for both directions.
  QCOMPARE(rect, QRect(qRound(dpi), qRound(dpi / 2), qRound(2 * dpi), qRound(dpi / 4)));
}

void ToolkitTest::colourValuesAreBlueGreenRed_data() {
  QTest::addColumn<uint>("value");
  QTest::addColumn<QColor>("colour");
  // The lowest byte is red and the third is blue, the reverse of the order in which QColor takes
  // them: 0x00000080 becomes QColor(0x80, 0, 0).
  QTest::newRow("&H00000080& is dark red") << 0x00000080u << QColor(0x80, 0, 0);
  QTest::newRow("&H00FF0000& is blue") << 0x00FF0000u << QColor(0, 0, 0xFF);
  QTest::newRow("&H000000FF& is red") << 0x000000FFu << QColor(0xFF, 0, 0);
  QTest::newRow("&H00404040& is dark grey") << 0x00404040u << QColor(0x40, 0x40, 0x40);
  QTest::newRow("&H0000FF00& is green") << 0x0000FF00u << QColor(0, 0xFF, 0);
}

void ToolkitTest::colourValuesAreBlueGreenRed() {
  QFETCH(uint, value);
  QFETCH(QColor, colour);
  QCOMPARE(vemaru::vbColor(value), colour);
}

void ToolkitTest::requestedFontsFallBackToInstalledFaces_data() {
  QTest::addColumn<QString>("family");
  QTest::addColumn<qreal>("points");
  QTest::newRow("ＭＳ Ｐゴシック") << u"ＭＳ Ｐゴシック"_s << 8.25;
  QTest::newRow("Matura MT Script Capitals") << u"Matura MT Script Capitals"_s << 14.25;
}

void ToolkitTest::requestedFontsFallBackToInstalledFaces() {
  QFETCH(QString, family);
  QFETCH(qreal, points);
  const QFont font = vemaru::lookupFont(family, points, true, true);
  // QFontInfo names the face really in use, where QFont would only repeat the requested family.
  // Any face from the fallback list will do.
  const QString used = QFontInfo(font).family();
  QVERIFY2(vemaru::fontFallbacks(family).contains(used), qPrintable(used));
  QCOMPARE(font.pointSizeF(), points);
  QVERIFY(font.bold());
  QVERIFY(font.underline());
}

void ToolkitTest::japaneseTextNeverFallsToBoxes() {
  const QFont font = vemaru::lookupFont(u"ＭＳ Ｐゴシック"_s, 9);
  const QString used = QFontInfo(font).family();
  QVERIFY2(QFontDatabase::writingSystems(used).contains(QFontDatabase::Japanese), qPrintable(used));
  // A kanji and a half-width katakana are both tried, since a face may hold one and not the other.
  QVERIFY(QFontMetrics(font).inFont(u'変'));
  QVERIFY(QFontMetrics(font).inFont(u'ｷ'));
}

void ToolkitTest::formsArePlacedByTheirCentre() {
  QWidget form;
  form.resize(200, 100);
  vemaru::placeForm(&form, 0.65, 0.57);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The cast cuts off the fraction and the comparison is exact, so placeForm must cut off too. On
  // a screen 1080 high, 0.57 * 1080 - 50 = 565.6 gives 565.
  QCOMPARE(form.pos(), QPoint(static_cast<int>(0.65 * screen.width() - 100),
                              static_cast<int>(0.57 * screen.height() - 50)));
}

void ToolkitTest::assigningTextRunsChangeEvenWhenTheTextStays() {
  QLineEdit box(u"*.txt"_s);
  QSignalSpy change(&box, &QLineEdit::textChanged);
  // QLineEdit::setText emits textChanged only when the text differs. Here it is the same, so
  // assignText has to bring about the signal in another way, and exactly once.
  vemaru::assignText(&box, u"*.txt"_s);
  vemaru::assignText(&box, u"/a/*.txt"_s);
  QCOMPARE(change.count(), 2);
  QCOMPARE(change.at(0).at(0).toString(), u"*.txt"_s);
  QCOMPARE(change.at(1).at(0).toString(), u"/a/*.txt"_s);
}

void ToolkitTest::onlySpacesAreTrimmed_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("trimmed");
  QTest::newRow("both ends") << u"  /a b/  "_s << u"/a b/"_s;
  QTest::newRow("only spaces") << u"   "_s << QString();
  // QString::trimmed would remove tabs and ideographic spaces as well, so it cannot replace
  // trimSpaces.
  QTest::newRow("tabs stay") << u"\t/a/\t"_s << u"\t/a/\t"_s;
  QTest::newRow("ideographic spaces stay") << u"　/a/"_s << u"　/a/"_s;
}

void ToolkitTest::onlySpacesAreTrimmed() {
  QFETCH(QString, text);
  QFETCH(QString, trimmed);
  QCOMPARE(vemaru::trimSpaces(text), trimmed);
}

namespace {

// A form with a text box in a frame, showing, active, the box focused.
struct PreviewForm {
  PreviewForm() : box(new QLineEdit(&inner)) {
    auto* layout = new QVBoxLayout(&form);
    layout->addWidget(&inner);
    inner.setParent(&form);
    form.show();
    form.activateWindow();
    // The focus takes effect once the window is active, which is why each test waits for that
    // before it types.
    box->setFocus();
  }
  QWidget form;
  // Has form as its parent but is also a member. Being declared after form, it is destroyed first
  // and leaves form's list of children, so form does not delete it a second time; keep this order.
  QWidget inner;
  // Owned by inner, its parent, which must therefore be declared before it.
  QLineEdit* box;
};

}  // namespace

void ToolkitTest::theFormSeesEscBeforeTheFocusedControl() {
  PreviewForm window;
  QVERIFY(QTest::qWaitForWindowActive(&window.form));
  QList<int> seen;
  // The handler's result decides where the key goes: true means the form used it, false lets it
  // pass on to the box. 27 is the code of Esc.
  new KeyPreview(&window.form, [&](int key) {
    seen << key;
    return key == 27 || key == 'x';
  });
  QTest::keyClicks(window.box, u"axb"_s);
  QTest::keyClick(window.box, Qt::Key_Escape);
  // What the form used never reaches the box; each key comes by once.
  QCOMPARE(window.box->text(), u"ab"_s);
  // The handler sees all four keys in order, though x and Esc were held back from the box.
  QCOMPARE(seen, (QList<int>{'a', 'x', 'b', 27}));
}

void ToolkitTest::keysTheFormLeavesReachTheFocusedControl() {
  PreviewForm window;
  QVERIFY(QTest::qWaitForWindowActive(&window.form));
  QList<int> seen;
  new KeyPreview(&window.form, [&](int key) {
    seen << key;
    return false;
  });
  QTest::keyClicks(window.box, u"ab"_s);
  // The box leaves Esc alone, so it travels on to the form: still seen once.
  QTest::keyClick(window.box, Qt::Key_Escape);
  QCOMPARE(window.box->text(), u"ab"_s);
  // A second 27 here would mean that the preview also caught the event on its way up from the box
  // to the form.
  QCOMPARE(seen, (QList<int>{'a', 'b', 27}));
}

void ToolkitTest::japaneseTranslationsOfQtAreLoaded() {
  // Must come before the lookup below, which gives back the English source text when no
  // translation is installed.
  QVERIFY(vemaru::installJapaneseTranslations(*qApp));
  QCOMPARE(QCoreApplication::translate("QFileDialog", "&Open"), u"開く(&O)"_s);
}

QTEST_MAIN(ToolkitTest)
#include "test_toolkit.moc"
