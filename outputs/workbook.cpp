// The workbook of --to xlsx, through libxlsxwriter when the build has it.
//
// The cells of the conversion come in table by table; they are spelt as
// a worksheet takes them and checked against what a worksheet holds while the
// source is read, then kept in an unnamed temporary file. Only commit() opens
// a workbook: with every table known, it takes the files the library keeps
// open (one for each worksheet, until the end) from one budget for the whole
// process, so that workbooks made at once never run out of descriptors, and
// it knows whether the zip needs ZIP64 records.
#include <stdexcept>
#include <string>

#include "outputs/table_outputs.h"

#ifdef VEMARU_HAVE_XLSXWRITER
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "vemaru/scratch.h"
#include "vemaru/text.h"
#endif

namespace vemaru {

#ifndef VEMARU_HAVE_XLSXWRITER

bool xlsx_built_in() { return false; }
unsigned workbooks_at_once() { return 1; }

struct WorkbookSink::State {};
WorkbookSink::WorkbookSink(std::uint64_t) {
  throw std::runtime_error("this vemaru-csv is built without libxlsxwriter");
}
WorkbookSink::~WorkbookSink() = default;
void WorkbookSink::begin_table(std::uint64_t) {}
void WorkbookSink::record(std::uint64_t, const std::string_view*, std::size_t) {}
void WorkbookSink::end_table() {}
void WorkbookSink::commit(Sink&) {}

#else

bool xlsx_built_in() { return true; }

namespace {

// What a worksheet holds (Excel's limits; libxlsxwriter counts sheets in 16
// bits). The library also refuses a string of more than kMaxCellUnits
// characters as it is given, escapes and all.
constexpr std::size_t kMaxCellUnits = 32767;  // UTF-16 code units
constexpr std::size_t kMaxTables = 65535;

// Descriptors: a conversion holds at most kJobFiles while it reads its source
// (the source, its spool, the cells, the output); building a workbook takes a
// file for each worksheet and kBuildFiles more (the zip, which the library
// opens again by name, the part it is writing and the one it reads).
constexpr std::size_t kJobFiles = 5;
constexpr std::size_t kBuildFiles = 8;

std::string with_commas(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// How many files the process may hold open, and how they are shared out: a
// reserve for the conversions of a run and the program itself, the rest for
// the worksheets of workbooks being built. The same whatever -j says.
struct FileBudget {
  std::size_t limit;     // what the process may hold open
  std::size_t builds;    // what workbooks being built may hold together
  unsigned conversions;  // conversions that the reserve holds at once
};

const FileBudget& file_budget() {
  static const FileBudget budget = [] {
    const std::size_t limit = open_file_limit();
    const std::size_t reserve = std::min(limit / 2, 64 + limit / 16);
    const std::size_t conversions = reserve > 16 ? (reserve - 16) / kJobFiles : 1;
    return FileBudget{limit, limit - reserve,
                      static_cast<unsigned>(std::clamp<std::size_t>(conversions, 1, 1024))};
  }();
  return budget;
}

// The descriptors for workbooks being built: each takes all it needs at once
// and returns them when done, so none waits while it holds some, and
// requests are served in their order, so a large one is not passed over.
class FilePool {
 public:
  explicit FilePool(std::size_t size) : free_(size) {}

  void take(std::size_t n) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    changed_.wait(lock, [&] { return ticket == serving_ && free_ >= n; });
    free_ -= n;
    ++serving_;
    changed_.notify_all();
  }
  void give_back(std::size_t n) {
    {
      std::lock_guard lock(mutex_);
      free_ += n;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t free_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

FilePool& file_pool() {
  static FilePool pool(file_budget().builds);
  return pool;
}

// Descriptors taken from the pool for as long as it lives.
class Files {
 public:
  explicit Files(std::size_t n) : n_(n) { file_pool().take(n); }
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  ~Files() { file_pool().give_back(n_); }

 private:
  std::size_t n_;
};

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A cell as a worksheet's string, and what it counts.
struct Spelt {
  std::size_t units = 0;    // the UTF-16 code units of the text Excel reads back
  std::size_t letters = 0;  // the characters of the spelling, as the library counts
};

// Spells a cell as a worksheet's string, into out. Excel reads _xHHHH_ as the
// character U+HHHH, so text that looks like that keeps its underscore as
// _x005F_; the characters that XML 1.0 cannot carry are spelt so: NUL (which
// would also end the library's C string), U+FFFE and U+FFFF; the library
// spells the other control characters itself. Bytes that are no UTF-8
// character become U+FFFD, one for each maximal part of a character.
Spelt spell(std::string_view cell, std::string& out) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  Spelt counts;
  out.clear();
  auto escape = [&](const char* spelling) {
    out += spelling;
    counts.letters += 7;
  };
  auto p = reinterpret_cast<const unsigned char*>(cell.data());
  const auto end = p + cell.size();
  while (p < end) {
    ++counts.units;
    if (*p == '\0') {
      escape("_x0000_");
      ++p;
      continue;
    }
    if (*p == '_' && end - p >= 7 && p[1] == 'x' && is_hex(static_cast<char>(p[2])) &&
        is_hex(static_cast<char>(p[3])) && is_hex(static_cast<char>(p[4])) &&
        is_hex(static_cast<char>(p[5])) && p[6] == '_') {
      escape("_x005F_");
      ++p;
      continue;
    }
    // Cells come well-formed; a byte that were not would be U+FFFD.
    const int n = utf8_check(p, end);
    if (n <= 0) {
      out += kReplacement;
      ++counts.letters;
      ++p;
      continue;
    }
    const char32_t code = decode_utf8(p, static_cast<std::size_t>(n));
    if (code == 0xFFFE || code == 0xFFFF) {
      escape(code == 0xFFFE ? "_xFFFE_" : "_xFFFF_");
    } else {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
      ++counts.letters;
      if (code >= 0x10000) ++counts.units;
    }
    p += n;
  }
  return counts;
}

// Tells whether a cell is its own spelling, one code unit and one letter a
// byte: ASCII without NUL or an underscore, as most cells are.
bool spells_itself(std::string_view cell) {
  unsigned char odd = 0;
  for (const char c : cell) {
    const auto b = static_cast<unsigned char>(c);
    odd |= static_cast<unsigned char>((b & 0x80) | (b == '_' || b == '\0'));
  }
  return odd == 0;
}

// The most bytes a worksheet's XML can take for a cell spelt in bytes bytes:
// the element around it, and the library's own escapes (a control character
// becomes _xHHHH_, seven bytes).
constexpr std::uint64_t xml_bound(std::size_t bytes) { return 96 + 7 * std::uint64_t{bytes}; }

// The cells of the tables, kept in a temporary file as they come, each row as
// its non-empty cells (a column of 2 bytes, a length of 4, the spelt text)
// and then kRowEnd.
constexpr std::uint16_t kRowEnd = 0xFFFF;

class CellWriter {
 public:
  explicit CellWriter(ScratchFile& file) : file_(file) {}
  void cell(std::uint16_t column, std::string_view text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    const std::size_t at = buffer_.size();
    buffer_.resize(at + kHead + text.size());
    char* out = buffer_.data() + at;
    std::memcpy(out, &column, sizeof column);
    std::memcpy(out + sizeof column, &length, sizeof length);
    std::memcpy(out + kHead, text.data(), text.size());
    if (buffer_.size() >= kBlock) flush();
  }
  void row_end() {
    buffer_.append(reinterpret_cast<const char*>(&kRowEnd), sizeof kRowEnd);
    if (buffer_.size() >= kBlock) flush();
  }
  void flush() {
    file_.append(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  static constexpr std::size_t kHead = sizeof(std::uint16_t) + sizeof(std::uint32_t);
  ScratchFile& file_;
  std::string buffer_;
};

class CellReader {
 public:
  explicit CellReader(ScratchFile& file) : file_(file) {}
  // Reads the next cell of the row into text; false at the row's end.
  bool cell(std::uint16_t& column, std::string& text) {
    // Most cells lie whole in the buffer: read where they stand.
    if (buffer_.size() - at_ >= kHead) {
      std::memcpy(&column, buffer_.data() + at_, sizeof column);
      if (column == kRowEnd) {
        at_ += sizeof column;
        return false;
      }
      std::uint32_t length = 0;
      std::memcpy(&length, buffer_.data() + at_ + sizeof column, sizeof length);
      if (buffer_.size() - at_ - kHead >= length) {
        text.assign(buffer_.data() + at_ + kHead, length);
        at_ += kHead + length;
        return true;
      }
    }
    get(&column, sizeof column);
    if (column == kRowEnd) return false;
    std::uint32_t length = 0;
    get(&length, sizeof length);
    text.resize(length);
    get(text.data(), length);
    return true;
  }

 private:
  static constexpr std::size_t kHead = sizeof(std::uint16_t) + sizeof(std::uint32_t);
  void get(void* to, std::size_t size) {
    auto out = static_cast<char*>(to);
    while (size > 0) {
      if (at_ == buffer_.size()) {
        buffer_.resize(1 << 20);
        const std::size_t n = file_.read_at(buffer_.data(), buffer_.size(), offset_);
        if (n == 0)
          throw FileError("cannot read a temporary file in", file_.folder(),
                          "it ends before its cells");
        buffer_.resize(n);
        offset_ += n;
        at_ = 0;
      }
      const std::size_t n = std::min(size, buffer_.size() - at_);
      std::memcpy(out, buffer_.data() + at_, n);
      at_ += n;
      out += n;
      size -= n;
    }
  }
  ScratchFile& file_;
  std::string buffer_;
  std::size_t at_ = 0;
  std::uint64_t offset_ = 0;
};

// A workbook being made, and its worksheets. One that is not closed is
// freed, and so are the files of its worksheets, which the library closes only
// when it closes the workbook.
class OpenWorkbook {
 public:
  OpenWorkbook(const std::string& file, lxw_workbook_options& options)
      : workbook_(workbook_new_opt(file.c_str(), &options)) {
    if (!workbook_) throw std::runtime_error("cannot start a workbook: out of memory");
  }
  OpenWorkbook(const OpenWorkbook&) = delete;
  OpenWorkbook& operator=(const OpenWorkbook&) = delete;
  ~OpenWorkbook() {
    if (!workbook_) return;
    for (lxw_worksheet* sheet : sheets_) {
      if (sheet->optimize_tmpfile) std::fclose(sheet->optimize_tmpfile);
      sheet->optimize_tmpfile = nullptr;
      sheet->file = nullptr;
    }
    lxw_workbook_free(workbook_);
  }

  lxw_workbook* get() const { return workbook_; }
  // Adds a worksheet; nullptr when the library cannot, with errno where the
  // system said why.
  lxw_worksheet* add(const std::string& name) {
    errno = 0;
    lxw_worksheet* sheet = workbook_add_worksheet(workbook_, name.c_str());
    if (sheet) sheets_.push_back(sheet);
    return sheet;
  }
  // Writes the workbook and frees it, whatever the outcome.
  lxw_error close() {
    errno = 0;
    return workbook_close(std::exchange(workbook_, nullptr));
  }

 private:
  lxw_workbook* workbook_;
  std::vector<lxw_worksheet*> sheets_;
};

// The time a workbook says it was made: $SOURCE_DATE_EPOCH, for outputs the
// same from run to run, else now.
std::time_t creation_time() {
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    char* end = nullptr;
    errno = 0;
    const long long seconds = std::strtoll(epoch, &end, 10);
    if (*end == '\0' && errno == 0 && seconds > 0) return static_cast<std::time_t>(seconds);
  }
  return std::time(nullptr);
}

}  // namespace

unsigned workbooks_at_once() { return file_budget().conversions; }

}  // namespace vemaru

// libxlsxwriter makes each temporary file through this function of its own
// (utility.h), by a name that it removes at once; a process killed in between
// would leave the file behind, and a worksheet is made so hundreds of times
// in a row. Defined here, where the library is linked as a shared object, it
// takes the library's place and gives files that never have a name. Weak: a
// library linked in statically keeps its own. The library built for mingw
// (scripts/build-xlsxwriter-mingw) has none, as its own reads the folder in
// the ANSI code page; its pkg-config file says so, and this one is plain, as
// a weak definition meets no reference from a static library there.
#ifdef VEMARU_XLSXWRITER_WITHOUT_TMPFILE
extern "C" FILE* lxw_tmpfile(char* tmpdir) {
#else
extern "C" __attribute__((weak)) FILE* lxw_tmpfile(char* tmpdir) {
#endif
  return vemaru::open_unnamed_stream(tmpdir != nullptr ? std::string(tmpdir)
                                                       : vemaru::temporary_folder());
}

namespace vemaru {

struct WorkbookSink::State {
  explicit State(std::uint64_t zip64) : cells(temporary_folder()), zip64_from(zip64) {}

  ScratchFile cells;  // the cells of every table, as CellWriter writes them
  CellWriter writer{cells};
  std::uint64_t zip64_from;
  std::vector<std::uint32_t> rows;  // of each table
  std::uint64_t xml = 0;            // the most bytes the worksheets' XML can take
  std::uint64_t line = 0;           // the source line of the record in hand
  std::size_t column = 0;           // the column of the cell in hand
  std::string spelt;

  [[noreturn]] void fail(const std::string& what) const {
    throw LineError(line, "table " + std::to_string(rows.size()) + ", row " +
                              with_commas(rows.back() + std::size_t{1}) + ": " + what);
  }

  void check_row() const {
    if (rows.back() >= LXW_ROW_MAX)
      fail("more rows than a worksheet holds (" + with_commas(LXW_ROW_MAX) + ")");
  }

  std::string too_long(const std::string& characters) const {
    return "column " + with_commas(column + 1) + " holds " + characters +
           " characters, more than a worksheet cell holds (" + with_commas(kMaxCellUnits) + ")";
  }

  // Cells go to the file one by one, so that memory holds one, however long
  // the record.
  void add_cell(std::string_view cell) {
    if (!cell.empty()) {
      check_row();
      // No character takes more than three bytes for each UTF-16 code unit.
      if (cell.size() > 3 * kMaxCellUnits)
        fail(too_long("more than " + with_commas(kMaxCellUnits)));
      // Empty cells past the last column need no place.
      if (column >= LXW_COL_MAX)
        fail("column " + with_commas(column + 1) + " holds text, past the columns a worksheet " +
             "holds (" + with_commas(LXW_COL_MAX) + ")");
      std::string_view text = cell;
      Spelt counts{cell.size(), cell.size()};
      if (!spells_itself(cell)) {
        counts = spell(cell, spelt);
        text = spelt;
      }
      if (counts.units > kMaxCellUnits) fail(too_long(with_commas(counts.units)));
      if (counts.letters > kMaxCellUnits)
        fail("column " + with_commas(column + 1) + " holds " + with_commas(counts.units) +
             " characters that take " + with_commas(counts.letters) +
             " spelt as a worksheet's text (_xHHHH_ for characters XML cannot carry), more than " +
             "a worksheet cell holds (" + with_commas(kMaxCellUnits) + ")");
      writer.cell(static_cast<std::uint16_t>(column), text);
      xml += xml_bound(text.size());
    }
    ++column;
  }

  void end_row() {
    check_row();
    writer.row_end();
    xml += 64;
    ++rows.back();
    column = 0;
  }

  // Builds the workbook from the cells into zip.
  void build(ScratchFile& zip) {
    lxw_workbook_options options{};
    // Each row goes to the worksheet's file once the next starts.
    options.constant_memory = LXW_TRUE;
    std::string folder = zip.folder();
    options.tmpdir = folder.data();
    // Deflate adds a few bytes in 16 KiB at most, and each part has headers.
    options.use_zip64 =
        xml + xml / 512 + (std::uint64_t{1} << 20) >= zip64_from ? LXW_TRUE : LXW_FALSE;
    OpenWorkbook workbook(zip.name(), options);
    lxw_doc_properties properties{};
    properties.created = creation_time();
    workbook_set_properties(workbook.get(), &properties);
    auto add_sheet = [&](const std::string& name) {
      lxw_worksheet* sheet = workbook.add(name);
      if (!sheet)
        throw FileError("cannot create a temporary file in", zip.folder(),
                        errno != 0 ? std::strerror(errno) : "the library gives no reason");
      return sheet;
    };
    // In constant memory the library closes a worksheet's file only when it
    // has something to copy from it: a worksheet without a cell gets its
    // first row set to the height it has anyway.
    auto keep_closable = [](lxw_worksheet* sheet) {
      worksheet_set_row(sheet, 0, LXW_DEF_ROW_HEIGHT, nullptr);
    };
    // A workbook needs a worksheet, even without tables.
    if (rows.empty()) keep_closable(add_sheet("No tables"));
    CellReader reader(cells);
    std::uint16_t at = 0;
    std::string text;
    for (std::size_t table = 0; table < rows.size(); ++table) {
      lxw_worksheet* sheet = add_sheet("Table " + std::to_string(table + 1));
      bool written = false;
      for (std::uint32_t row = 0; row < rows[table]; ++row) {
        while (reader.cell(at, text)) {
          const lxw_error error = worksheet_write_string(sheet, row, at, text.c_str(), nullptr);
          if (error != LXW_NO_ERROR)
            throw std::runtime_error("table " + std::to_string(table + 1) + ", row " +
                                     with_commas(row + std::size_t{1}) +
                                     ": cannot write a cell: " + lxw_strerror(error));
          written = true;
        }
      }
      if (!written) keep_closable(sheet);
    }
    const lxw_error error = workbook.close();
    if (error != LXW_NO_ERROR) {
      // The library writes only in the folder of temporary files; what the
      // system said, when its last call left it, is why.
      if (errno != 0) throw FileError("cannot write a temporary file in", zip.folder(), errno);
      throw FileError("cannot write a temporary file in", zip.folder(), lxw_strerror(error));
    }
  }
};

WorkbookSink::WorkbookSink(std::uint64_t zip64_from) {
  // What the library prints of its failures would stand beside ours.
  discard_c_stderr();
  state_ = std::make_unique<State>(zip64_from);
}

WorkbookSink::~WorkbookSink() = default;

void WorkbookSink::begin_table(std::uint64_t line) {
  State& s = *state_;
  s.line = line;
  if (s.rows.size() == kMaxTables)
    throw LineError(line, "more tables than a workbook holds (" + with_commas(kMaxTables) + ")");
  s.rows.push_back(0);
  s.xml += 4096;
}

void WorkbookSink::record(std::uint64_t line, const std::string_view* cells, std::size_t count) {
  State& s = *state_;
  s.line = line;
  s.column = 0;
  for (std::size_t i = 0; i < count; ++i) s.add_cell(cells[i]);
  s.end_row();
}

void WorkbookSink::end_table() {}

void WorkbookSink::commit(Sink& out) {
  State& s = *state_;
  s.writer.flush();
  const std::size_t sheets = std::max<std::size_t>(s.rows.size(), 1);
  const std::size_t files = sheets + kBuildFiles;
  const FileBudget& budget = file_budget();
  if (files > budget.builds)
    throw std::runtime_error("a workbook of " + with_commas(sheets) + " worksheets needs " +
                             with_commas(files) + " files open at once; " +
                             with_commas(budget.builds) + " of the " + with_commas(budget.limit) +
                             " this process may open are left for workbooks (ulimit -n)");
  ScratchFile zip(s.cells.folder());
  {
    const Files held(files);
    s.build(zip);
  }
  std::vector<char> buffer(1 << 20);
  std::uint64_t offset = 0;
  while (const std::size_t n = zip.read_at(buffer.data(), buffer.size(), offset)) {
    out.write(std::string_view(buffer.data(), n));
    offset += n;
  }
}

#endif

}  // namespace vemaru
