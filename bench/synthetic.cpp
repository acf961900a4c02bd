#include "synthetic.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "vemaru/text.h"

namespace vemaru::bench {
namespace {

// The text of the documents, in UTF-8 as this file is written; the generator
// converts it to the source encoding once.

constexpr std::string_view kRunningHeads[] = {
    "平成９年度　営業報告書", "社内資料　取扱注意",         "第４期　事業計画書（案）",
    "OASYS 文書　総務部",     "支店長会議資料　1997年10月",
};

constexpr std::string_view kHeadings[] = {
    "第１章　事業の概況",     "第２章　地域別の売上",   "第３章　商品別の動向",
    "１．調査の目的",         "２．集計の結果",         "３．今後の課題",
    "【資料１】部門別人員表", "■支店別売上高一覧",      "◆新製品の販売計画",
    "（別表）主要取引先一覧", "参考：機器の仕様と価格", "第３四半期の実績について",
    "付録Ａ　用語と略号",     "Ⅱ．経費の内訳",          "●　お問い合わせ先",
};

constexpr std::string_view kSentences[] = {
    "当期の売上高は前年同期に比べて大きく伸びました。",
    "特に関西地区では新規の取引先が増えています。",
    "一方、原材料費の値上がりにより利益率はやや低下しました。",
    "詳しい数値は次の表のとおりです。",
    "各支店からの報告をもとに、本社で集計しました。",
    "なお、金額はすべて税抜きで表示しています。",
    "来期は Windows 95 対応の新製品を投入する予定です。",
    "MS-DOS 版の出荷は今年度末で終了します。",
    "在庫の圧縮と物流費の削減が引き続き課題となっています。",
    "前回の会議で指摘された点については、別紙で説明します。",
    "表の数値は１０月末現在のものです。",
    "担当者は下記のとおり変更になりました。",
    "ご不明な点は総務部（内線 1234）までお問い合わせください。",
    "売上の約３割を首都圏が占めています。",
    "春の新商品は、若い世代を中心に好評を得ています。",
    "システムの切り替えに伴い、データは CSV 形式で保存します。",
    "四半期ごとの推移を見ると、夏場に落ち込む傾向があります。",
    "この資料は OASYS で作成し、DOS テキストに変換したものです。",
    "次年度の予算案については、改めて検討会を開きます。",
    "支払条件は月末締め、翌月２０日払いとします。",
    "アンケートの回収率は 87.5% でした。",
    "以上、ご報告いたします。",
    "主な理由としては、天候不順と競合他社の値下げが挙げられます。",
    "部品の調達先を見直した結果、納期が短くなりました。",
    "ｻﾝﾌﾟﾙ品の発送は営業課が担当します。",
};

constexpr std::string_view kCaptions[] = {
    "支店別売上高（単位：千円）", "商品別の販売数量", "担当者一覧",
    "月別の経費の推移",           "取引先と連絡先",   "機器の仕様",
    "在庫の状況（１０月末）",     "研修の日程",
};

constexpr std::string_view kNotes[] = {
    "※　金額は税抜きで表示しています。",    "※　数値は速報値であり、変更されることがあります。",
    "（注）前年比は前年同期との比較です。", "出典：営業部調べ",
    "※　\"-\" は該当なしを示します。",
};

// Headings of a column, three for each kind of content in the order of CellContent.
constexpr std::string_view kColumnNames[][3] = {
    {"支店名", "地区", "事業所"},   {"品名", "商品名", "製品"},   {"担当者", "氏名", "責任者"},
    {"備考", "状況", "摘要"},       {"コード", "型番", "No."},    {"Name", "英文名", "Memo"},
    {"区分", "記号", "表記"},       {"品名（ｶﾅ）", "ﾒﾓ", "略称"}, {"住所", "所在地", "送付先"},
    {"数量", "件数", "Qty"},        {"金額", "単価", "Price"},    {"重量(kg)", "平均", "指数"},
    {"前年比", "構成比", "達成率"}, {"日付", "納期", "受付日"},   {"人数", "台数", "順位"},
};

constexpr std::string_view kPlaces[] = {
    "東京本社", "大阪支店", "名古屋営業所", "福岡出張所", "札幌支店", "仙台営業所",
    "横浜工場", "神戸倉庫", "広島支店",     "京都事務所", "沖縄",     "北陸地区",
};

constexpr std::string_view kProducts[] = {
    "りんご",
    "みかん",
    "ぶどう",
    "もも",
    "なし",
    "メロン",
    "いちご",
    "さくらんぼ",
    "ノート型パソコン",
    "レーザープリンタ",
    "フロッピーディスク",
    "日本語ワープロ",
    "複写機用トナー",
    "液晶モニタ",
    "事務用いす",
    "電卓",
};

constexpr std::string_view kPeople[] = {
    "山田　太郎", "鈴木　花子", "佐藤　一郎", "田中　美咲", "高橋　健二",
    "伊藤　直子", "渡辺　誠",   "中村　由美", "小林",       "加藤",
};

constexpr std::string_view kRemarks[] = {
    "特になし", "要確認", "至急", "前年並み", "新規取引",   "納期遅れあり",
    "別紙参照", "検討中", "済",   "未定",     "値上げ予定", "在庫僅少",
};

constexpr std::string_view kCodes[] = {
    "A-1024",  "B-2048", "OA-95", "PC-9801", "FMV-5133", "X68000",
    "ID:0042", "Rev.3",  "TK-80", "No.17",   "#305",     "Z-1",
};

constexpr std::string_view kEnglish[] = {
    "Tokyo",    "Osaka", "Total",   "N/A", "OK",     "Sample data",
    "see note", "TBD",   "Ver 2.1", "HQ",  "Export", "Spare parts",
};

// Cells with quote characters, which CSV must escape.
constexpr std::string_view kQuoted[] = {
    "\"特急\"", "\"A\"品", "5'10\"", "say \"hello\"", "\"\"", "「至急」",
};

constexpr std::string_view kKana[] = {
    "ｻﾝﾌﾟﾙ", "ﾃﾞｰﾀ", "ｶﾀﾛｸﾞ", "ﾌﾛｯﾋﾟｰ", "ｾｯﾄ", "ﾊﾟｿｺﾝ",
};

constexpr std::string_view kAddresses[] = {
    "東京都千代田区",     "大阪府大阪市北区",   "愛知県名古屋市中区",
    "福岡県福岡市博多区", "北海道札幌市中央区", "宮城県仙台市青葉区",
};

constexpr std::string_view kAddressLines[] = {
    "丸の内1-2-3",    "梅田２丁目４番", "栄3-15-1",   "博多駅前1-1",
    "北一条西５丁目", "一番町4-7-17",   "○○ビル５階", "（本館）",
};

constexpr std::string_view kUnits[] = {
    "（千円）", "（個）", "(%)", "（件）", "（人）", "（ケース）",
};

constexpr std::string_view kWideDigits[] = {"０", "１", "２", "３", "４",
                                            "５", "６", "７", "８", "９"};

using Content = CellContent;

constexpr Content kLabelContents[] = {Content::place, Content::product, Content::person,
                                      Content::code, Content::address};
constexpr Content kOtherContents[] = {
    Content::integer, Content::integer, Content::money,  Content::decimal,     Content::percent,
    Content::date,    Content::remark,  Content::remark, Content::english,     Content::quoted,
    Content::kana,    Content::code,    Content::person, Content::wide_number, Content::product,
};

constexpr bool is_numeric(Content c) {
  return c == Content::integer || c == Content::money || c == Content::decimal ||
         c == Content::percent || c == Content::wide_number;
}

// A rule line: its left end, the crossing of each inner bar, its right end and
// the rule between them.
struct RuleText {
  std::string_view left, cross, right, rule;
};

// The characters of one way of drawing tables.
struct StyleText {
  RuleText top, separator, heading_separator, bottom;
  std::string_view outer_bar, inner_bar;
};

constexpr StyleText kStyles[] = {
    // Light lines.
    {{"┌", "┬", "┐", "─"},
     {"├", "┼", "┤", "─"},
     {"├", "┼", "┤", "─"},
     {"└", "┴", "┘", "─"},
     "│",
     "│"},
    // Heavy lines.
    {{"┏", "┳", "┓", "━"},
     {"┣", "╋", "┫", "━"},
     {"┣", "╋", "┫", "━"},
     {"┗", "┻", "┛", "━"},
     "┃",
     "┃"},
    // A heavy frame round light inner lines, the heading ruled off heavily.
    {{"┏", "┯", "┓", "━"},
     {"┠", "┼", "┨", "─"},
     {"┣", "┿", "┫", "━"},
     {"┗", "┷", "┛", "━"},
     "┃",
     "│"},
    // Light lines, the heading ruled off heavily.
    {{"┌", "┬", "┐", "─"},
     {"├", "┼", "┤", "─"},
     {"┝", "┿", "┥", "━"},
     {"└", "┴", "┘", "─"},
     "│",
     "│"},
};

// How likely the rarer shapes are, in percent.
constexpr unsigned kSeparatorAfterTop = 3;  // a separator right after the top border
constexpr unsigned kMissingBottom = 3;      // the table ends without a bottom border
constexpr unsigned kDoubleSeparator = 2;    // two separators in a row
constexpr unsigned kFewerBars = 4;          // one line lacks its right-hand bar
constexpr unsigned kRuleInRow = 1;          // a rule drawn between two bars inside a row
constexpr unsigned kHeadingOnly = 20;       // only the heading row is ruled off
constexpr unsigned kOddity = 25;            // a stray line between two tables

constexpr std::string_view kSpace = " ";
constexpr std::string_view kCrLf = "\r\n";

void append_digits(std::string& out, std::uint64_t value) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;
  out.append(digits, end);
}

}  // namespace

unsigned display_width(std::string_view utf8) {
  unsigned width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = b;
    if (n == 3 && i + 2 < utf8.size()) {
      c = (b & 0x0Fu) << 12 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6 |
          (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
    }
    // Half-width katakana (U+FF61-U+FF9F) take one column, as ASCII does.
    width += n == 1 || (c >= 0xFF61 && c <= 0xFF9F) ? 1 : 2;
    i += n;
  }
  return width;
}

SourceGenerator::SourceGenerator(Encoding encoding, std::uint64_t seed)
    : encoding_(encoding), state_(seed) {
  auto encode = [&](std::string_view utf8) {
    Fragment fragment;
    fragment.width = display_width(utf8);
    if (encoding_ == Encoding::utf8) {
      fragment.bytes = utf8;
    } else if (utf8_to_cp932(utf8, fragment.bytes)) {
      throw std::runtime_error("no code page 932 form for \"" + std::string(utf8) + "\"");
    }
    return fragment;
  };
  auto fill = [&](std::vector<Fragment>& pool, const auto& texts) {
    for (std::string_view text : texts) pool.push_back(encode(text));
  };
  fill(running_heads_, kRunningHeads);
  fill(headings_, kHeadings);
  fill(sentences_, kSentences);
  fill(captions_, kCaptions);
  fill(notes_, kNotes);
  for (const auto& names : kColumnNames) {
    column_names_.emplace_back();
    fill(column_names_.back(), names);
  }
  fill(places_, kPlaces);
  fill(products_, kProducts);
  fill(people_, kPeople);
  fill(remarks_, kRemarks);
  fill(codes_, kCodes);
  fill(english_, kEnglish);
  fill(quoted_, kQuoted);
  fill(kana_, kKana);
  fill(addresses_, kAddresses);
  fill(address_lines_, kAddressLines);
  fill(units_, kUnits);
  fill(wide_digits_, kWideDigits);
  auto rule = [&](const RuleText& r) {
    return BoxStyle::Rule{encode(r.left).bytes, encode(r.cross).bytes, encode(r.right).bytes,
                          encode(r.rule).bytes};
  };
  for (const StyleText& text : kStyles) {
    styles_.push_back(BoxStyle{rule(text.top), rule(text.separator), rule(text.heading_separator),
                               rule(text.bottom), encode(text.outer_bar).bytes,
                               encode(text.inner_bar).bytes});
  }
  wide_space_ = encode("　");
  full_stop_ = encode("。");
  comma_ = encode("、");
  wide_dash_ = encode("－");
  yen_ = encode("￥");
  table_label_ = encode("表");
  confidential_ = encode("社外秘");
  note_mark_ = encode("注");
  heavy_rule_ = encode("━");
  light_rule_ = encode("─");
  light_cross_ = encode("┼");
  light_right_tee_ = encode("┤");
}

std::uint64_t SourceGenerator::next() {
  // splitmix64: fast, and the same sequence on every platform.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

unsigned SourceGenerator::below(std::size_t n) {
  // The high 32 bits scaled to [0, n): no modulo bias worth the name for small n.
  return static_cast<unsigned>(((next() >> 32) * n) >> 32);
}

void SourceGenerator::pad(std::string& out, unsigned columns, bool wide) const {
  if (wide) {
    for (; columns >= 2; columns -= 2) out += wide_space_.bytes;
  }
  out.append(columns, ' ');
}

void SourceGenerator::append_ascii(Fragment& cell, std::string_view text) {
  cell.bytes += text;
  cell.width += static_cast<unsigned>(text.size());
}

void SourceGenerator::append_page(std::string& out) {
  ++page_;
  // The running head: the document's title, and on some pages its class on the right.
  const Fragment& head = pick(running_heads_);
  out += head.bytes;
  if (chance(50)) {
    out.append(64 - head.width, ' ');
    out += confidential_.bytes;
  }
  out += kCrLf;
  out += kCrLf;

  append_heading(out);
  for (unsigned i = 0, n = 1 + below(2); i < n; ++i) append_paragraph(out);

  for (unsigned t = 0, tables = 2 + below(3); t < tables; ++t) {
    if (t > 0 && chance(40)) append_heading(out);
    if (chance(kOddity)) append_oddity(out);
    append_table(out);
    if (chance(40)) {
      out += pick(notes_).bytes;
      out += kCrLf;
    }
    out += kCrLf;
    if (chance(50)) append_paragraph(out);
  }

  // The page number, centred: "－ 12 －".
  out.append(36, ' ');
  out += wide_dash_.bytes;
  out += kSpace;
  append_digits(out, page_);
  out += kSpace;
  out += wide_dash_.bytes;
  out += kCrLf;
  out += kCrLf;
}

void SourceGenerator::append_heading(std::string& out) {
  if (chance(30)) out.append(2 + 2 * below(3), ' ');
  out += pick(headings_).bytes;
  out += kCrLf;
  if (chance(30)) {
    // Underlined with a rule, which holds none of the characters that classify a line.
    const Fragment& rule = chance(50) ? heavy_rule_ : light_rule_;
    for (unsigned i = 0, n = 10 + below(20); i < n; ++i) out += rule.bytes;
    out += kCrLf;
  }
  out += kCrLf;
}

std::size_t SourceGenerator::char_size(std::string_view text, std::size_t at) const {
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) return 1;
  if (encoding_ == Encoding::cp932)
    return b >= 0xA1 && b <= 0xDF ? 1 : 2;  // half-width kana: one byte
  return b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

unsigned SourceGenerator::char_width(std::string_view text, std::size_t at,
                                     std::size_t size) const {
  if (encoding_ == Encoding::cp932) return size == 1 ? 1 : 2;
  return display_width(text.substr(at, size));
}

void SourceGenerator::append_paragraph(std::string& out) {
  paragraph_ = wide_space_.bytes;
  for (unsigned i = 0, n = 2 + below(7); i < n; ++i) paragraph_ += pick(sentences_).bytes;
  // Wrapped at a fixed width, as the word processor laid it out; a full stop or
  // comma that would start a line stays at the end of the one before.
  const unsigned limit = 64 + 2 * below(6);
  std::string_view text = paragraph_;
  std::size_t line_start = 0;
  unsigned width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t size = char_size(text, at);
    const unsigned w = char_width(text, at, size);
    const std::string_view c = text.substr(at, size);
    if (width + w > limit && c != full_stop_.bytes && c != comma_.bytes) {
      out.append(text.substr(line_start, at - line_start));
      out += kCrLf;
      line_start = at;
      width = 0;
    }
    width += w;
    at += size;
  }
  out.append(text.substr(line_start));
  out += kCrLf;
  out += kCrLf;
}

void SourceGenerator::append_oddity(std::string& out) {
  const BoxStyle& light = styles_[0];
  switch (below(6)) {
    case 0:
      // A content line outside any table, with three bars.
      out.append(below(5), ' ');
      out += light.outer_bar;
      out += note_mark_.bytes;
      out += light.inner_bar;
      out += pick(notes_).bytes;
      out += light.outer_bar;
      break;
    case 1:
      // A crossing and a right-hand tee without a left tee or a bar: passed over.
      out.append(8, ' ');
      for (unsigned i = 0; i < 8; ++i) out += light_rule_.bytes;
      out += light_cross_.bytes;
      for (unsigned i = 0; i < 8; ++i) out += light_rule_.bytes;
      out += light_right_tee_.bytes;
      break;
    case 2:
      out.append(1 + below(40), ' ');
      break;
    case 3:
      // Ideographic spaces alone, which the trim of a line keeps.
      for (unsigned i = 0, n = 1 + below(4); i < n; ++i) out += wide_space_.bytes;
      break;
    case 4:
      for (unsigned i = 0, n = 20 + below(16); i < n; ++i) out += heavy_rule_.bytes;
      break;
    default:
      break;
  }
  out += kCrLf;
}

void SourceGenerator::append_number(Fragment& cell, bool grouped) {
  // One digit to seven, the short ones most often.
  static constexpr std::uint64_t kLimit[] = {10, 100, 1000, 10000, 100000, 1000000, 10000000};
  const std::uint64_t value = next() % kLimit[below(below(7) + 1)];
  scratch_.clear();
  append_digits(scratch_, value);
  if (grouped) {
    // Thousands separated by commas, as in 1,234,567.
    for (std::size_t i = scratch_.size(); i > 3; i -= 3) scratch_.insert(i - 3, 1, ',');
  }
  append_ascii(cell, scratch_);
}

void SourceGenerator::fill_cell(const TableColumn& column, std::size_t line, Fragment& cell) {
  cell.bytes.clear();
  cell.width = 0;
  auto add = [&](const Fragment& f) {
    cell.bytes += f.bytes;
    cell.width += f.width;
  };

  if (line > 0) {
    // The further lines of a row: the rest of an address or a name, a unit, or nothing.
    switch (column.content) {
      case Content::address:
        add(pick(address_lines_));
        break;
      case Content::product:
        if (chance(50)) add(pick(kana_));
        break;
      case Content::remark:
        if (chance(40)) add(pick(remarks_));
        break;
      case Content::place:
        if (chance(30)) add(pick(english_));
        break;
      default:
        if (is_numeric(column.content) && chance(15)) add(pick(units_));
        break;
    }
    return;
  }

  switch (column.content) {
    case Content::place:
      add(pick(places_));
      break;
    case Content::product:
      add(pick(products_));
      break;
    case Content::person:
      add(pick(people_));
      break;
    case Content::remark:
      if (chance(80)) add(pick(remarks_));  // else the cell stays empty
      break;
    case Content::code:
      add(pick(codes_));
      break;
    case Content::english:
      add(pick(english_));
      break;
    case Content::quoted:
      add(chance(50) ? pick(quoted_) : pick(remarks_));
      break;
    case Content::kana:
      add(pick(kana_));
      break;
    case Content::address:
      add(pick(addresses_));
      break;
    case Content::integer:
      append_number(cell, chance(60));
      break;
    case Content::money:
      if (chance(50)) add(yen_);
      append_number(cell, true);
      break;
    case Content::decimal:
    case Content::percent:
      append_number(cell, false);
      scratch_.assign(".");
      append_digits(scratch_, below(10));
      if (column.content == Content::percent) scratch_ += '%';
      append_ascii(cell, scratch_);
      break;
    case Content::date: {
      // 1997/04/01
      const unsigned month = 1 + below(12), day = 1 + below(28);
      scratch_.clear();
      append_digits(scratch_, 1990 + below(10));
      scratch_ += month < 10 ? "/0" : "/";
      append_digits(scratch_, month);
      scratch_ += day < 10 ? "/0" : "/";
      append_digits(scratch_, day);
      append_ascii(cell, scratch_);
      break;
    }
    case Content::wide_number:
      for (unsigned i = 0, n = 1 + below(4); i < n; ++i) add(pick(wide_digits_));
      break;
  }
}

void SourceGenerator::append_rule(std::string& out, const BoxStyle& style, RuleKind kind) const {
  const BoxStyle::Rule& r = kind == RuleKind::top         ? style.top
                            : kind == RuleKind::separator ? style.separator
                            : kind == RuleKind::bottom    ? style.bottom
                                                          : style.heading_separator;
  out += indent_;
  out += r.left;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    // Box characters are full-width: each takes two columns.
    for (unsigned i = 0; i < columns_[c].width / 2; ++i) out += r.rule;
    out += c + 1 < columns_.size() ? r.cross : r.right;
  }
  out += kCrLf;
}

void SourceGenerator::append_content_line(std::string& out, const BoxStyle& style, std::size_t row,
                                          std::size_t line, bool fewer_bars) {
  out += indent_;
  out += style.outer_bar;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const TableColumn& column = columns_[c];
    const Fragment& text = cell(row, line, c);
    const unsigned free = column.width - text.width;  // at least 2
    const bool last = c + 1 == columns_.size();
    if (last && fewer_bars) {
      // The right-hand bar is missing: the text follows the last bar, unpadded.
      out += kSpace;
      out += text.bytes;
      break;
    }
    if (row > 0 && is_numeric(column.content)) {
      out.append(free - 1, ' ');
      out += text.bytes;
      out += kSpace;
    } else {
      out += kSpace;
      out += text.bytes;
      pad(out, free - 1, column.wide_padding);
    }
    out += last ? style.outer_bar : style.inner_bar;
  }
  out += kCrLf;
}

void SourceGenerator::append_table(std::string& out) {
  // The caption: "表3　支店別売上高（単位：千円）".
  out += table_label_.bytes;
  append_digits(out, 1 + below(20));
  out += wide_space_.bytes;
  out += pick(captions_).bytes;
  out += kCrLf;

  const BoxStyle& style = styles_[below(styles_.size())];
  const bool heading_only = chance(kHeadingOnly);
  const bool wide_padding = chance(30);

  // Two to six columns: a line with one bar fewer still has two.
  columns_.assign(2 + below(5), TableColumn{});
  const std::size_t columns = columns_.size();
  columns_[0].content = kLabelContents[below(std::size(kLabelContents))];
  for (std::size_t c = 1; c < columns; ++c)
    columns_[c].content = kOtherContents[below(std::size(kOtherContents))];
  for (TableColumn& column : columns_)
    column.wide_padding = wide_padding && !is_numeric(column.content);

  // Row 0 is the heading; a row has one to three physical lines.
  const std::size_t rows = 1 + (heading_only ? 4 + below(16) : 2 + below(9));
  heights_.assign(rows, 1);
  if (!heading_only) {
    for (std::size_t r = 1; r < rows; ++r) {
      const unsigned roll = below(100);
      heights_[r] = roll < 70 ? 1 : roll < 92 ? 2 : 3;
    }
  }
  if (chance(10)) heights_[0] = 2;  // the heading with units below the names

  if (cells_.size() < rows * 3 * columns) cells_.resize(rows * 3 * columns);
  for (std::size_t c = 0; c < columns; ++c) {
    cell(0, 0, c) = pick(column_names_[static_cast<std::size_t>(columns_[c].content)]);
    Fragment& unit = cell(0, 1, c);
    unit.bytes.clear();
    unit.width = 0;
    if (is_numeric(columns_[c].content)) unit = pick(units_);
  }
  for (std::size_t r = 1; r < rows; ++r)
    for (std::size_t l = 0; l < heights_[r]; ++l)
      for (std::size_t c = 0; c < columns; ++c) fill_cell(columns_[c], l, cell(r, l, c));

  for (std::size_t c = 0; c < columns; ++c) {
    unsigned widest = 0;
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t l = 0; l < heights_[r]; ++l) widest = std::max(widest, cell(r, l, c).width);
    // A space on either side at least, and even: box characters take two columns.
    const unsigned width = widest + 2 + below(4);
    columns_[c].width = width + (width & 1u);
  }

  indent_.clear();
  if (chance(5)) {
    for (unsigned i = 0, n = 1 + below(2); i < n; ++i) indent_ += wide_space_.bytes;
  } else if (chance(50)) {
    indent_.append(1 + below(8), ' ');
  }

  append_rule(out, style, RuleKind::top);
  if (chance(kSeparatorAfterTop)) append_rule(out, style, RuleKind::separator);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t l = 0; l < heights_[r]; ++l) {
      append_content_line(out, style, r, l, r > 0 && chance(kFewerBars));
      if (l > 0 && chance(kRuleInRow)) {
        // A rule drawn between the outer bars, with crossings but no left tee:
        // a content line, whose rule characters become cell text.
        out += indent_;
        out += style.outer_bar;
        for (std::size_t c = 0; c < columns; ++c) {
          for (unsigned i = 0; i < columns_[c].width / 2; ++i) out += style.separator.rule;
          if (c + 1 < columns) out += style.separator.cross;
        }
        out += style.outer_bar;
        out += kCrLf;
      }
    }
    if (r + 1 == rows) break;
    if (r == 0) {
      append_rule(out, style, RuleKind::heading_separator);
    } else if (!heading_only) {
      append_rule(out, style, RuleKind::separator);
      if (chance(kDoubleSeparator)) append_rule(out, style, RuleKind::separator);
    }
  }
  if (!chance(kMissingBottom)) append_rule(out, style, RuleKind::bottom);
}

void cut_to(std::string& out, std::size_t size) {
  if (size >= out.size()) return;
  std::size_t cut = 0;
  if (size >= 2) {
    const std::size_t at = out.rfind(kCrLf, size - 2);
    cut = at == std::string::npos ? 0 : at + 2;
  }
  out.resize(cut);
  const std::size_t left = size - cut;
  if (left >= 2) {
    out.append(left - 2, ' ');
    out += kCrLf;
  } else if (left == 1) {
    out += ' ';
  }
}

namespace {

// Words of the dense documents: ASCII, and kanji and kana whose trail byte in
// code page 932 is 0x5C (表 能 ソ 十 予 申) or 0x7C (ポ).
constexpr std::string_view kDenseWords[] = {
    "a",      "ab", "x1",   "42",   "7",  "東京", "表", "能力",
    "ソフト", "十", "予定", "申請", "ポ", "OK",   "件", "済",
};

std::string in_encoding(Encoding encoding, std::string_view utf8) {
  if (encoding == Encoding::utf8) return std::string(utf8);
  std::string out;
  if (utf8_to_cp932(utf8, out))
    throw std::runtime_error("no code page 932 form for a dense fragment");
  return out;
}

}  // namespace

DenseGenerator::DenseGenerator(Encoding encoding, std::uint64_t seed) : state_(seed) {
  for (std::string_view word : kDenseWords) words_.push_back(in_encoding(encoding, word));
  bar_ = in_encoding(encoding, "│");
  top_ = in_encoding(encoding, "┌──┬──┬──┐");
  bottom_ = in_encoding(encoding, "└──┴──┴──┘");
  separator_ = in_encoding(encoding, "├──┼──┼──┤");
  wide_space_ = in_encoding(encoding, "　");
}

std::uint64_t DenseGenerator::next() {
  // splitmix64, as the page generator's.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

void DenseGenerator::append_cell(std::string& out) {
  for (unsigned n = below(3); n > 0; --n) out += ' ';
  if (below(8) == 0) out += wide_space_;
  const unsigned roll = below(10);
  if (roll == 0) out += '"';
  out += words_[below(words_.size())];
  if (below(2) == 0) out += words_[below(words_.size())];
  if (roll == 0) out += '"';
  if (roll == 1) out += ",1";
}

void DenseGenerator::append_page(std::string& out) {
  const unsigned cells = 3 + below(2);
  out += top_;
  out += kCrLf;
  for (unsigned rows = 10 + below(20); rows > 0; --rows) {
    for (unsigned lines = 1 + (below(4) == 0 ? 1 + below(2) : 0); lines > 0; --lines) {
      out += "  ";
      out += bar_;
      for (unsigned c = 0; c < cells; ++c) {
        append_cell(out);
        out += bar_;
      }
      out += kCrLf;
    }
    if (below(4) != 0) {
      out += separator_;
      out += kCrLf;
    }
  }
  out += bottom_;
  out += kCrLf;
}

std::string make_source(Encoding encoding, std::uint64_t seed, std::size_t size) {
  SourceGenerator generator(encoding, seed);
  std::string out;
  out.reserve(size + 64 * 1024);
  while (out.size() < size) generator.append_page(out);
  cut_to(out, size);
  return out;
}

}  // namespace vemaru::bench

namespace vemaru::bench {
namespace {

// The words of the grid documents' cells, with their display columns.
constexpr std::pair<std::string_view, unsigned> kGridWords[] = {
    {"alpha", 5}, {"beta", 4},   {"gamma", 5}, {"42", 2},          {"3.14", 4}, {"1,024", 5},
    {"Lyon", 4},  {"Nantes", 6}, {"Kyoto", 5}, {"2024-01-31", 10}, {"OK", 2},   {"n/a", 3},
    {"東京", 4},  {"表計算", 6}, {"-17", 3},   {"\"q\"", 3},       {"x", 1},    {"yes", 3},
};

constexpr std::string_view kGridProse[] = {
    "The figures below were taken on the machine of the last run.",
    "See the notes after the table for how each one was measured.",
    "集計は月末に行い、結果を次の表にまとめた。",
    "Nothing here is final; columns may change in the next report.",
};

}  // namespace

GridGenerator::GridGenerator(Encoding encoding, std::uint64_t seed) : state_(seed) {
  for (const auto& [word, width] : kGridWords) {
    words_.push_back(in_encoding(encoding, word));
    widths_.push_back(width);
  }
  for (std::string_view line : kGridProse) prose_.push_back(in_encoding(encoding, line));
  auto box = [&](std::string_view chars, std::string_view heading, std::string_view rule) {
    // chars: ┌┬┐ ├┼┤ └┴┘ ─ │ as UTF-8 characters, in that order.
    std::vector<std::string> c;
    for (std::size_t i = 0; i < chars.size();) {
      const std::size_t n = (static_cast<unsigned char>(chars[i]) >= 0xE0) ? 3 : 1;
      c.push_back(in_encoding(encoding, chars.substr(i, n)));
      i += n;
    }
    Style s;
    const int rows[4][3] = {{0, 1, 2}, {3, 4, 5}, {3, 4, 5}, {6, 7, 8}};
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 3; ++k) s.joints[r][k] = c[static_cast<std::size_t>(rows[r][k])];
    s.lines[0] = s.lines[2] = s.lines[3] = in_encoding(encoding, rule);
    s.lines[1] = in_encoding(encoding, heading);
    s.bar = c[10];
    return s;
  };
  styles_.push_back(box("┌┬┐├┼┤└┴┘─│", "─", "─"));
  styles_.push_back(box("┏┳┓┣╋┫┗┻┛━┃", "━", "━"));
  styles_.push_back(box("╔╦╗╠╬╣╚╩╝═║", "═", "═"));
  Style rounded = box("╭┬╮├┼┤╰┴╯─│", "─", "─");
  rounded.rules = false;
  styles_.push_back(rounded);
  Style ascii = box("+++++++++-|", "=", "-");
  styles_.push_back(ascii);
  Style markdown = box("|||||||||-|", "-", "-");
  markdown.top = false;
  markdown.rules = false;
  styles_.push_back(markdown);
  Style psql = box("+++++++++-|", "-", "-");
  psql.sides = false;
  psql.top = false;
  psql.rules = false;
  styles_.push_back(psql);
}

std::uint64_t GridGenerator::next() {
  // splitmix64, as the page generator's.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

void GridGenerator::append_rule(std::string& out, const Style& style, int row) const {
  const auto r = static_cast<std::size_t>(row);
  if (style.sides) out += style.joints[r][0];
  for (std::size_t c = 0; c < cell_width_.size(); ++c) {
    if (c > 0) out += style.joints[r][1];
    for (unsigned i = 0; i < cell_width_[c] + 2; ++i) out += style.lines[r];
  }
  if (style.sides) out += style.joints[r][2];
  out += kCrLf;
}

void GridGenerator::append_page(std::string& out) {
  for (unsigned n = 1 + below(4); n > 0; --n) {
    out += prose_[below(prose_.size())];
    out += kCrLf;
  }
  out += kCrLf;
  const Style& style = styles_[below(styles_.size())];
  const std::size_t columns = 2 + below(5);
  cell_width_.assign(columns, 0);
  for (unsigned& width : cell_width_) width = 4 + below(8);
  auto append_row = [&] {
    if (style.sides) out += style.bar;
    for (std::size_t c = 0; c < columns; ++c) {
      if (c > 0) out += style.bar;
      std::size_t word = below(words_.size());
      if (widths_[word] > cell_width_[c]) word = 3;  // "42" fits every column
      const unsigned pad = cell_width_[c] - widths_[word];
      const unsigned left = below(3) == 0 ? pad : 0;  // numbers to the right now and then
      out += ' ';
      out.append(left, ' ');
      out += words_[word];
      out.append(pad - left, ' ');
      out += ' ';
    }
    if (style.sides) out += style.bar;
    out += kCrLf;
  };
  if (style.top) append_rule(out, style, 0);
  append_row();
  append_rule(out, style, 1);
  const unsigned rows = 5 + below(36);
  for (unsigned r = 0; r < rows; ++r) {
    if (r > 0 && style.rules) append_rule(out, style, 2);
    append_row();
  }
  if (style.top) append_rule(out, style, 3);
  out += kCrLf;
}

}  // namespace vemaru::bench
