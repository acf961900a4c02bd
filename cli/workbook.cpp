// The workbook of --to xlsx, through libxlsxwriter when the build has it.
#include <stdexcept>
#include <string>

#include "table_outputs.h"

#ifdef VEMARU_HAVE_XLSXWRITER
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include "vemaru/file_calls.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>
#endif

namespace vemaru::cli {

#ifndef VEMARU_HAVE_XLSXWRITER

bool xlsx_built_in() { return false; }

struct WorkbookSink::State {};
WorkbookSink::WorkbookSink() {
  throw std::runtime_error("this vemaru-csv is built without libxlsxwriter");
}
WorkbookSink::~WorkbookSink() = default;
void WorkbookSink::write(std::string_view) {}
void WorkbookSink::begin_table() {}
void WorkbookSink::end_table() {}
void WorkbookSink::commit(Sink&) {}

#else

bool xlsx_built_in() { return true; }

namespace {

// What a worksheet holds (Excel's limits; libxlsxwriter counts sheets in 16 bits).
constexpr std::size_t kMaxCellUnits = 32767;  // UTF-16 code units
constexpr std::size_t kMaxTables = 65535;

// Counts the UTF-16 code units of UTF-8 text: four-byte sequences take two.
std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

// Spells a cell as a worksheet's string: Excel reads _xHHHH_ as the character
// U+HHHH, so text that looks like that keeps its underscore as _x005F_, and a
// NUL (which would end the library's C string) becomes _x0000_. The library
// itself spells the other control characters so.
std::string excel_text(const std::string& cell) {
  auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  };
  std::string out;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] == '\0') {
      out += "_x0000_";
    } else if (cell[i] == '_' && i + 6 < cell.size() && cell[i + 1] == 'x' && hex(cell[i + 2]) &&
               hex(cell[i + 3]) && hex(cell[i + 4]) && hex(cell[i + 5]) && cell[i + 6] == '_') {
      out += "_x005F_";
    } else {
      out += cell[i];
    }
  }
  return out;
}

std::string with_commas(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace

struct WorkbookSink::State {
  std::string folder;  // for the library's temporary files
  std::string path;    // the workbook while it is made
  lxw_workbook* workbook = nullptr;
  lxw_worksheet* sheet = nullptr;
  std::size_t tables = 0;
  std::size_t row = 0;
  bool in_table = false;
  // The CSV record being read back.
  std::vector<std::string> cells{std::string()};
  bool quoted = false;         // inside a quoted cell
  bool quote_pending = false;  // a quote inside one: doubled, or its end

  ~State() {
    if (workbook) lxw_workbook_free(workbook);
    if (!path.empty()) file_calls().unlink(path.c_str());
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("table " + std::to_string(tables) + ", row " + with_commas(row + 1) +
                             ": " + what);
  }

  void put_row() {
    if (row >= LXW_ROW_MAX)
      fail("more rows than a worksheet holds (" + with_commas(LXW_ROW_MAX) + ")");
    if (cells.size() > LXW_COL_MAX)
      fail("more columns than a worksheet holds (" + with_commas(LXW_COL_MAX) + ")");
    for (std::size_t column = 0; column < cells.size(); ++column) {
      const std::string& cell = cells[column];
      if (cell.empty()) continue;
      const std::size_t units = utf16_units(cell);
      if (units > kMaxCellUnits)
        fail("column " + std::to_string(column + 1) + " holds " + with_commas(units) +
             " characters, more than a worksheet cell holds (" + with_commas(kMaxCellUnits) + ")");
      const std::string text = excel_text(cell);
      const lxw_error error =
          worksheet_write_string(sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column),
                                 text.c_str(), nullptr);
      if (error != LXW_NO_ERROR) fail(std::string("cannot write a cell: ") + lxw_strerror(error));
    }
    ++row;
    cells.assign(1, std::string());
  }

  // Reads CSV as the record writer writes it: cells quoted when they hold
  // , " CR or LF, quotes doubled, CR LF after each record.
  void read(std::string_view bytes) {
    for (const char c : bytes) {
      if (quote_pending) {
        quote_pending = false;
        if (c == '"') {
          cells.back().push_back('"');
          continue;
        }
        quoted = false;
      }
      if (quoted) {
        if (c == '"') {
          quote_pending = true;
        } else {
          cells.back().push_back(c);
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        cells.emplace_back();
      } else if (c == '\n') {
        put_row();
      } else if (c != '\r') {
        cells.back().push_back(c);
      }
    }
  }
};

WorkbookSink::WorkbookSink() : state_(std::make_unique<State>()) {
  const char* tmpdir = std::getenv("TMPDIR");
  state_->folder = tmpdir && *tmpdir ? tmpdir : "/tmp";
  // A fresh name, made here so that no other program takes it.
  for (unsigned attempt = 0;; ++attempt) {
    std::string path = state_->folder + "/vemaru-" + std::to_string(::getpid()) + "-" +
                       std::to_string(reinterpret_cast<std::uintptr_t>(this) >> 4) + "-" +
                       std::to_string(attempt) + ".xlsx";
    const int fd = file_calls().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file_calls().close(fd);
      state_->path = std::move(path);
      break;
    }
    if (errno != EEXIST || attempt > 100) throw FileError("cannot create", path, errno);
  }
  // In constant memory the library keeps a temporary file open for each
  // worksheet until the end: as many tables as descriptors are allowed.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;  // each row goes to a temporary file once the next starts
  options.tmpdir = state_->folder.data();
  state_->workbook = workbook_new_opt(state_->path.c_str(), &options);
  if (!state_->workbook)
    throw std::runtime_error("cannot start a workbook in '" + state_->folder + "'");
}

WorkbookSink::~WorkbookSink() = default;

void WorkbookSink::write(std::string_view bytes) {
  // Outside tables there is only a byte-order mark.
  if (state_->in_table) state_->read(bytes);
}

void WorkbookSink::begin_table() {
  State& s = *state_;
  if (s.tables == kMaxTables)
    throw std::runtime_error("more tables than a workbook holds (" + with_commas(kMaxTables) + ")");
  ++s.tables;
  const std::string name = "Table " + std::to_string(s.tables);
  s.sheet = workbook_add_worksheet(s.workbook, name.c_str());
  if (!s.sheet)
    throw std::runtime_error("cannot add worksheet '" + name +
                             "' to the workbook (each table keeps a file open " +
                             "until the end: are too many files open?)");
  s.row = 0;
  s.in_table = true;
}

void WorkbookSink::end_table() { state_->in_table = false; }

void WorkbookSink::commit(Sink& out) {
  State& s = *state_;
  // A workbook needs a worksheet, even without tables.
  if (s.tables == 0 && !workbook_add_worksheet(s.workbook, "No tables"))
    throw std::runtime_error("cannot add a worksheet to the workbook");
  const lxw_error error = workbook_close(s.workbook);
  s.workbook = nullptr;
  if (error != LXW_NO_ERROR)
    throw std::runtime_error(std::string("cannot write the workbook: ") + lxw_strerror(error));
  const OpenedSource made = open_source(s.path);
  std::vector<char> buffer(64 * 1024);
  while (const std::size_t n = made.source->read(buffer.data(), buffer.size()))
    out.write(std::string_view(buffer.data(), n));
}

#endif

}  // namespace vemaru::cli
