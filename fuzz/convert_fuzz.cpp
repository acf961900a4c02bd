// ConvertTables over arbitrary bytes. Beyond not crashing, leaking or hanging,
// each conversion must keep what conversion.h promises of its Result and its
// CSV, and agree with the same source converted with the encodings spelled out.
//
// The first byte chooses the options, the rest is the source:
//   bit 0     one_line
//   bits 1-2  from: automatic, cp932, utf8 (3 is automatic as well)
//   bits 3-4  to: source, cp932, utf8, utf8_bom
//   bit 5     the grid reading (Tables::any) instead of the format reading
//   bit 6     escape_formulas
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "vemaru/conversion.h"
#include "vemaru/records.h"
#include "vemaru/text.h"

namespace vemaru::fuzz {
namespace {

struct Converted {
  std::string csv;
  Result result;
};

// Keeps the bytes and checks that tables begin and end in turn, each with a record.
struct TableRecorder final : TableSink {
  std::string bytes;
  std::string outside;  // what came outside tables
  bool open = false;
  bool empty_table = false;  // a table begun with no byte yet
  bool broken = false;
  void write(std::string_view more) override {
    bytes.append(more);
    if (!open) outside.append(more);
    if (!more.empty()) empty_table = false;
  }
  void begin_table() override {
    broken |= open;
    open = true;
    empty_table = true;
  }
  void end_table() override {
    broken |= !open || empty_table;
    open = false;
  }
};

// Keeps the records handed over as cells and checks that tables begin and end
// in turn, each with a record, and that every cell is well-formed UTF-8.
struct CellRecorder final : RecordSink {
  std::vector<std::vector<std::string>> records;
  bool open = false;
  bool empty_table = false;
  bool broken = false;
  void begin_table(std::uint64_t) override {
    broken |= open;
    open = empty_table = true;
  }
  void record(std::uint64_t line, const std::string_view* cells, std::size_t count) override {
    broken |= !open || line == 0;
    empty_table = false;
    records.emplace_back();
    for (std::size_t i = 0; i < count; ++i) {
      broken |= !is_valid_utf8(cells[i]);
      records.back().emplace_back(cells[i]);
    }
  }
  void end_table() override {
    broken |= !open || empty_table;
    open = false;
  }
};

Converted convert(std::string_view source, const Options& options) {
  StringSource input(source);
  StringSink output;
  Result result = ConvertTables(input, output, options);
  return {output.bytes(), std::move(result)};
}

// Well-formed UTF-8 by ICU's reading, which shares nothing with the core's.
bool valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// The physical lines of a whole source: CR LF, LF and CR each end one, and a
// last line without an end counts too. A UTF-8 source's BOM and one final
// 0x1A belong to no line.
std::uint64_t physical_lines(std::string_view source, Encoding encoding) {
  if (encoding == Encoding::utf8 && source.starts_with(kBom)) source.remove_prefix(kBom.size());
  if (source.ends_with('\x1A')) source.remove_suffix(1);
  std::uint64_t lines = 0;
  bool open = false;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\r' || source[i] == '\n') {
      if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') ++i;
      ++lines;
      open = false;
    } else {
      open = true;
    }
  }
  return lines + (open ? 1 : 0);
}

// Counts the records of CSV in which every record ends in CR LF and a cell
// holding a comma, a quote, CR or LF is quoted with its quotes doubled;
// nothing when the bytes are not such CSV. Commas, quotes, CR and LF are never
// part of a multi-byte character in either encoding, so bytes will do.
std::optional<std::uint64_t> count_records(std::string_view csv) {
  std::uint64_t records = 0;
  std::size_t i = 0;
  while (i < csv.size()) {
    for (;;) {
      if (i < csv.size() && csv[i] == '"') {
        for (++i;; ++i) {
          if (i >= csv.size()) return std::nullopt;
          if (csv[i] != '"') continue;
          if (i + 1 < csv.size() && csv[i + 1] == '"') {
            ++i;
            continue;
          }
          ++i;
          break;
        }
      } else {
        for (; i < csv.size() && csv[i] != ',' && csv[i] != '\r' && csv[i] != '\n'; ++i)
          if (csv[i] == '"') return std::nullopt;
      }
      if (i < csv.size() && csv[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    if (csv.substr(i, 2) != "\r\n") return std::nullopt;
    i += 2;
    ++records;
  }
  return records;
}

// The CSV with an apostrophe before each cell that a spreadsheet runs as a
// formula: one whose first byte (inside its quotes when quoted) is = + - @ TAB
// or CR. The CSV is well-formed, as count_records() tells.
std::string escape_formulas(std::string_view csv) {
  auto formula = [](char c) {
    return std::string_view("=+-@\t\r").find(c) != std::string_view::npos;
  };
  std::string out;
  std::size_t i = 0;
  bool cell_start = true;
  bool quoted = false;
  while (i < csv.size()) {
    const char c = csv[i];
    if (cell_start) {
      cell_start = false;
      if (c == '"') {
        out += c;
        ++i;
        quoted = true;
        // A doubled quote is a quote in the cell, not a formula.
        if (i < csv.size() && formula(csv[i])) out += '\'';
        continue;
      }
      // An unquoted cell holds no CR: there it ends the record.
      if (formula(c) && c != '\r') out += '\'';
    }
    out += c;
    ++i;
    if (quoted) {
      if (c == '"') {
        if (i < csv.size() && csv[i] == '"') {
          out += csv[i++];
        } else {
          quoted = false;
        }
      }
    } else if (c == ',') {
      cell_start = true;
    } else if (c == '\n') {
      cell_start = true;
    }
  }
  return out;
}

bool same(const Converted& a, const Converted& b) {
  const Result& x = a.result;
  const Result& y = b.result;
  return a.csv == b.csv && x.failure == y.failure && x.line == y.line && x.detail == y.detail &&
         x.encoding == y.encoding && x.bom == y.bom && x.lines == y.lines && x.records == y.records;
}

bool encoding_failure(Failure failure) {
  return failure == Failure::unmappable || failure == Failure::invalid_sequence;
}

// The CSV after the BOM that the options and the source call for.
std::string_view body_of(const Converted& converted, const Options& options) {
  const bool bom = options.to == OutputEncoding::utf8_bom ||
                   (options.to == OutputEncoding::source && converted.result.bom);
  std::string_view csv = converted.csv;
  if (bom && csv.starts_with(kBom)) csv.remove_prefix(kBom.size());
  return csv;
}

void check(std::string_view source, const Options& options) {
  const Converted converted = convert(source, options);
  const Result& result = converted.result;
  auto require = [&](bool ok, const char* what) {
    if (ok) return;
    print_options(options);
    print_result("result", result);
    print_bytes("csv", converted.csv, 0);
    broken(what);
  };

  // Where it stopped.
  if (result.complete()) {
    require(result.line == 0, "a complete conversion names no line");
    require(result.lines == physical_lines(source, result.encoding),
            "a complete conversion reads every physical line");
  } else {
    require(result.line >= 1 && result.line <= result.lines,
            "a failure names a line that was read");
    require(result.lines <= physical_lines(source, result.encoding),
            "no more lines are read than the source holds");
  }
  require(encoding_failure(result.failure) != result.detail.empty(),
          "detail is given for unmappable and invalid_sequence, and only for them");
  // A record takes at least one line; in the grid reading two tables drawn
  // side by side share their lines.
  const std::uint64_t per_line = options.tables == Tables::any ? 2 : 1;
  require(result.records <= per_line * result.lines, "every record takes at least one line");

  // The warnings: in the order of their lines, about lines that were read.
  require(result.warnings.size() <= Result::kMaxWarnings, "at most kMaxWarnings warnings are kept");
  require(result.more_warnings == 0 || result.warnings.size() == Result::kMaxWarnings,
          "warnings are counted only once the kept ones are full");
  std::uint64_t last_line = 0;
  for (const Warning& w : result.warnings) {
    if (w.kind == Warning::Kind::no_table) {
      require(w.line == 0 && &w == &result.warnings.back(),
              "no_table comes last and names no line");
      require(result.complete() && result.records == 0,
              "no_table only when a complete conversion wrote nothing");
      continue;
    }
    require(w.line >= 1 && w.line <= result.lines, "a warning names a line that was read");
    require(w.line >= last_line, "warnings come in the order of their lines");
    last_line = w.line;
    if (w.kind == Warning::Kind::invalid_bytes) {
      require(target_of(result.encoding, options.to) == result.encoding,
              "bytes that are no character are kept only when the encodings agree");
    } else if (w.kind == Warning::Kind::tree_line) {
      require(options.tables == Tables::any, "only the grid reading reads trees' lines");
    } else if (w.kind == Warning::Kind::table_not_read) {
      require(options.tables == Tables::any,
              "only the grid reading passes over a table it cannot hold");
      require(w.last_line >= w.line && w.last_line <= result.lines,
              "a table passed over ends at or after its first line, at a line that was read");
    } else {
      require(!options.one_line, "one-line mode drops no row");
    }
  }

  // The source's encoding and BOM.
  const bool starts_with_bom = source.starts_with(kBom);
  if (options.from == InputEncoding::cp932) {
    require(result.encoding == Encoding::cp932, "from=cp932 reads code page 932");
  } else if (options.from == InputEncoding::utf8) {
    require(result.encoding == Encoding::utf8, "from=utf8 reads UTF-8");
  } else {
    bool high = false;
    for (char c : source) high |= static_cast<unsigned char>(c) >= 0x80;
    const bool utf8 = starts_with_bom || (high && valid_utf8(source));
    require(result.encoding == (utf8 ? Encoding::utf8 : Encoding::cp932),
            "automatic reads UTF-8 after a BOM or when valid with a byte >= 0x80");
  }
  if (result.encoding == Encoding::utf8)
    require(result.bom == starts_with_bom, "bom tells whether a UTF-8 source opens with one");

  // The CSV.
  const Encoding target = target_of(result.encoding, options.to);
  if (target == result.encoding)
    require(!encoding_failure(result.failure), "cells are copied when the encodings agree");
  if (result.encoding == Encoding::cp932)
    require(result.failure != Failure::unmappable, "UTF-8 has every code page 932 character");
  const bool bom = options.to == OutputEncoding::utf8_bom ||
                   (options.to == OutputEncoding::source && result.bom);
  if (bom) require(converted.csv.starts_with(kBom), "the CSV opens with the BOM asked for");
  const std::string_view body = body_of(converted, options);
  const std::optional<std::uint64_t> records = count_records(body);
  require(records.has_value(), "the CSV is well-formed with CR LF after each record");
  require(*records == result.records, "the CSV holds as many records as the result counts");
  if (target != result.encoding) {
    std::string decoded;
    if (target == Encoding::utf8) {
      require(valid_utf8(body), "transcoded CSV is well-formed UTF-8");
    } else {
      require(!cp932_to_utf8(body, decoded), "transcoded CSV is code page 932");
    }
  }

  // A sink told of tables gets the same bytes, every record inside a table,
  // tables that do not nest, and nothing outside them but the BOM.
  {
    TableRecorder tables;
    StringSource input(source);
    const Result told = ConvertTables(input, tables, options);
    require(told.failure == result.failure && told.line == result.line &&
                told.records == result.records,
            "a table sink does not change the conversion");
    require(tables.bytes == converted.csv, "a table sink gets the same bytes");
    require(!tables.broken, "tables begin and end in turn, each with a record");
    require(tables.outside.empty() || tables.outside == kBom, "only the BOM lies outside tables");
  }

  // Escaping formulas adds an apostrophe before the cells that start with one
  // and changes nothing else.
  if (options.escape_formulas) {
    Options plain = options;
    plain.escape_formulas = false;
    const Converted unescaped = convert(source, plain);
    const std::string expected =
        std::string(converted.csv.substr(0, converted.csv.size() - body.size())) +
        escape_formulas(body_of(unescaped, plain));
    const Result& other = unescaped.result;
    if (other.failure != result.failure || other.line != result.line ||
        other.detail != result.detail || other.lines != result.lines ||
        other.records != result.records || other.warnings != result.warnings) {
      print_result("without escapes", other);
      require(false, "escaping formulas changes the result");
    }
    if (converted.csv != expected) {
      const std::size_t at = first_difference(converted.csv, expected);
      print_bytes("csv", converted.csv, at);
      print_bytes("csv without escapes, escaped here", expected, at);
      require(false, "escaping formulas does more than prefix the cells that start with one");
    }
  }

  // Detection only picks the encoding: naming it gives the same conversion.
  if (options.from == InputEncoding::automatic) {
    Options named = options;
    named.from = result.encoding == Encoding::utf8 ? InputEncoding::utf8 : InputEncoding::cp932;
    const Converted again = convert(source, named);
    if (!same(converted, again)) {
      print_result("with from named", again.result);
      const std::size_t at = first_difference(converted.csv, again.csv);
      print_bytes("csv with from named", again.csv, at);
      require(false, "naming the detected encoding changes the conversion");
    }
  }

  // Cells handed over as cells are the records of the CSV, and so many.
  {
    StringSource input(source);
    CellRecorder cells;
    const Result as_cells = ConvertTables(input, cells, options);
    require(!cells.broken, "records as cells come table by table, well-formed");
    require(as_cells.failure == result.failure || encoding_failure(result.failure),
            "records as cells stop where the CSV stops");
    if (!encoding_failure(result.failure))
      require(as_cells.records == result.records && cells.records.size() == result.records,
              "records as cells are as many as the CSV's");
  }

  // Transcoding changes the encoding of the cells and nothing else: the CSV in
  // the source's encoding, transcoded as a whole, is the CSV asked for.
  if (target != result.encoding) {
    Options plain = options;
    plain.from = result.encoding == Encoding::utf8 ? InputEncoding::utf8 : InputEncoding::cp932;
    plain.to = OutputEncoding::source;
    const Converted untranscoded = convert(source, plain);
    const Result& other = untranscoded.result;
    auto require_same = [&](bool ok, const char* what) {
      if (ok) return;
      print_result("in the source's encoding", other);
      print_bytes("csv in the source's encoding", untranscoded.csv, 0);
      require(false, what);
    };
    if (encoding_failure(result.failure)) {
      require_same(other.records >= result.records,
                   "a row that fails to transcode was written in the source's encoding");
    } else {
      require_same(other.failure == result.failure && other.line == result.line &&
                       other.lines == result.lines && other.records == result.records,
                   "transcoding does not change where the conversion stops");
      std::string expected;
      const std::string_view plain_body = body_of(untranscoded, plain);
      const bool failed = target == Encoding::utf8
                              ? cp932_to_utf8(plain_body, expected).has_value()
                              : utf8_to_cp932(plain_body, expected).has_value();
      require_same(!failed, "the CSV in the source's encoding transcodes");
      require_same(body == expected, "transcoding the cells transcodes the CSV");
    }
  }
}

}  // namespace
}  // namespace vemaru::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vemaru;
  if (size == 0) return 0;
  const unsigned choice = data[0];
  Options options;
  options.one_line = (choice & 1u) != 0;
  constexpr InputEncoding kFrom[] = {InputEncoding::automatic, InputEncoding::cp932,
                                     InputEncoding::utf8, InputEncoding::automatic};
  options.from = kFrom[(choice >> 1) & 3u];
  options.to = fuzz::output_encoding_from(choice >> 3);
  if (choice >> 5 & 1u) options.tables = Tables::any;
  options.escape_formulas = (choice >> 6 & 1u) != 0;
  fuzz::check(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), options);
  return 0;
}
