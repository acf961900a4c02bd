// vemaru-csv table by table: --split writes a CSV file for each table, --to
// xlsx a workbook of a worksheet for each, read back here with openpyxl.
#include "outputs/table_outputs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#include <sys/mount.h>
#endif
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli.h"
#include "cli_folder.h"
#include "file_bytes.h"
#include "vemaru/conversion.h"
#ifndef _WIN32
#include "other_user.h"
#include "vemaru/file_calls.h"
#endif

namespace vemaru::cli {
namespace {

namespace fs = std::filesystem;
using testing::read;
using testing::write;
using namespace std::string_literals;

const fs::path kFixtures = fs::path(VEMARU_TEST_DATA) / "grid";
// Each name stands for NAME.txt in kFixtures and for its tables under expected/. Some have
// NAME.cp932.txt too, which the workbook test converts when it exists and holds against the same
// expected tables.
const std::vector<std::string> kFixtureNames{"box-styles", "box-styles-jis", "spans",
                                             "open-sides", "not-tables",     "cells",
                                             "join",       "readme-ja",      "readme-zh"};

// The tables of expected/NAME[.one-line]/1.csv, 2.csv ...
std::vector<std::string> expected_tables(const std::string& name, bool one_line = false) {
  const fs::path folder = kFixtures / "expected" / (name + (one_line ? ".one-line" : ""));
  std::vector<std::string> tables;
  // Counts up from 1 and stops at the first number without a file. A gap in the numbers therefore
  // hides the files after it, and a misspelt name gives an empty list, not an error.
  for (int i = 1; fs::exists(folder / (std::to_string(i) + ".csv")); ++i)
    tables.push_back(read(folder / (std::to_string(i) + ".csv")));
  return tables;
}

// The cells of CSV as the record writer writes it.
std::vector<std::vector<std::string>> cells_of(const std::string& csv) {
  // A row starts with one empty cell, so an empty line gives a row of one empty cell and not a row
  // of none. A row is stored when its line feed comes; text after the last line feed is dropped.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row{""};
  bool quoted = false;
  for (std::size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one, and a single quote ends the quoting. For
      // "a""b",c the first quote opens, the pair adds one quote to the cell, the next quote
      // closes, and the comma starts a new cell: a"b and c. Commas, CR and LF inside quotes are
      // text.
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        row.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        row.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.emplace_back();
    } else if (c == '\n') {
      rows.push_back(row);
      row.assign(1, "");
    } else if (c != '\r') {
      row.back() += c;
    }
  }
  return rows;
}

// A worksheet holds no trailing empty cells or rows.
std::vector<std::vector<std::string>> trimmed(std::vector<std::vector<std::string>> rows) {
  // Cells go first, so that a row of nothing but empty cells becomes an empty row, which the
  // second loop can then drop from the end. Gaps inside stay: {"a", "", "b", ""} becomes {"a", "",
  // "b"}, and an empty row between two filled ones is kept, so positions do not shift.
  for (auto& row : rows)
    while (!row.empty() && row.back().empty()) row.pop_back();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// The rows come trimmed from read_workbook, so expected cells from a CSV have to go through
// trimmed() before the two are compared.
struct Sheet {
  std::string title;
  std::vector<std::vector<std::string>> rows;
};

// Reads a workbook with openpyxl, an independent reader: each worksheet's
// title and cells, with Excel's _xHHHH_ escapes read as their characters.
std::vector<Sheet> read_workbook(const fs::path& path) {
  // Titles and cells are printed as hex, so that spaces, line ends and control characters in them
  // cannot break the output apart. The dot after each cell keeps an empty cell visible as a word:
  // "a" prints as 61. and an empty cell as a lone dot. re.sub takes text only, so a cell stored as
  // a number makes the script fail, and with it the test.
  const std::string script =
      "import openpyxl, re, sys\n"
      "book = openpyxl.load_workbook(sys.argv[1])\n"
      "for sheet in book.worksheets:\n"
      "    print('sheet', sheet.title.encode().hex())\n"
      "    for row in sheet.iter_rows(values_only=True):\n"
      "        cells = ['' if v is None else re.sub('_x([0-9A-Fa-f]{4})_', lambda m: "
      "chr(int(m.group(1), 16)), v)"
      " for v in row]\n"
      "        print('row', *[c.encode().hex() + '.' for c in cells])\n";
  write("read.py", script);
  // The shell sees the path in single quotes, so a path with an apostrophe in it would not work
  // here. The script and its result stay in the current folder as read.py and sheets.txt, which a
  // test that lists the folder has to count.
  const std::string command =
      std::string(VEMARU_PYTHON3) + " read.py '" + path.string() + "' > sheets.txt";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  auto unhex = [](const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
  };
  std::vector<Sheet> sheets;
  std::istringstream lines(read("sheets.txt"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind, word;
    words >> kind;
    if (kind == "sheet") {
      words >> word;
      sheets.push_back({unhex(word), {}});
      continue;
    }
    std::vector<std::string> row;
    while (words >> word) row.push_back(unhex(word.substr(0, word.size() - 1)));
    // Relies on the script printing a "sheet" line before the rows of that worksheet; a row line
    // that came first would find no sheet to go to. The word's last character, the dot, was cut
    // off before unhex.
    sheets.back().rows.push_back(row);
  }
  for (Sheet& sheet : sheets) sheet.rows = trimmed(sheet.rows);
  return sheets;
}

// Whether workbooks are read back here. Where they are not (a Windows build
// under wine, which cannot start the build machine's python3), a test checks
// what the program did and says that it skipped the rest.
bool reads_workbooks() { return *VEMARU_PYTHON3 != '\0'; }
const char* const kNoReader = "no python3 with openpyxl here to read the workbook back";

// Whether a file begins as a zip does.
bool zip_file(const fs::path& path) { return read(path).substr(0, 4) == "PK\x03\x04"; }

// Runs a python3 script with arguments; returns what it prints. A script
// that fails fails the test.
std::string python(const std::string& script, const std::vector<std::string>& args) {
  // Each call overwrites script.py and printed.txt. The result keeps the line end that print adds,
  // which is why callers compare with texts such as "True\n". Arguments are put in single quotes
  // and must not hold an apostrophe.
  write("script.py", script);
  std::string command = std::string(VEMARU_PYTHON3) + " script.py";
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " > printed.txt";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read("printed.txt");
}

// Gives a code point in UTF-8, for readable cases.
std::string u8(char32_t code) {
  // Does not check the code point, so noncharacters and surrogates are encoded like others, which
  // some cases need. U+FFFD, for example, takes the three-byte branch: 0xE0 | 0xF is EF, the
  // middle six bits 0x3F give BF, and the last six 0x3D give BD.
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A UTF-8 source of one table in the format reading, one cell per row.
std::string format_table(const std::vector<std::string>& cells) {
  std::string doc = "┌─┐\n";
  for (std::size_t i = 0; i < cells.size(); ++i) doc += (i > 0 ? "├─┤\n│" : "│") + cells[i] + "│\n";
  return doc + "└─┘\n";
}

// Tables in ASCII for the grid reading, rows of one cell each.
[[maybe_unused]] std::string grid_tables(std::size_t tables, std::size_t rows) {
  // A table takes its rows and three more lines: two borders and the empty line that separates it
  // from the next. The cells count from 0 and start again after 999, so a table of 4 rows reads as
  // 0, 1, 2, 3.
  std::string table = "+-----+\n";
  for (std::size_t r = 0; r < rows; ++r) table += "| " + std::to_string(r % 1000) + " |\n";
  table += "+-----+\n\n";
  return repeated(table, tables);
}

// Gives a test its scratch folder with tmp/ in it. Outside Windows it also puts back afterwards
// what tests change for the whole process: TMPDIR and the table of file calls, through which a
// test can make a system call fail.
class TableOutputs : public CliFolder {
 protected:
  TableOutputs() : CliFolder("vemaru-tables-") {}

  // Temporary files go to tmp/ of the test's folder, where the tests look
  // for what is left behind.
  void SetUp() override {
    CliFolder::SetUp();
    // The value is copied into a string because the later setenv may make getenv's pointer
    // invalid. The optional tells a variable that was not set from one set to nothing, so that
    // TearDown can unset it again.
    const char* before = std::getenv("TMPDIR");
    saved_tmpdir_ = before ? std::optional<std::string>(before) : std::nullopt;
    fs::create_directory(dir_ / "tmp");
#ifndef _WIN32
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    // Put back before the base class cleans up. A failed ASSERT leaves a test at once, with its
    // failing calls perhaps still in place, and the next test would inherit them.
    file_calls() = saved_calls_;
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
#endif
    CliFolder::TearDown();
  }

  // The names in the test's folder, and in it tmp/ and what tmp/ holds.
  std::vector<std::string> names() const {
    // Sorted, because a directory iterator gives names in no fixed order; generic_string writes
    // the separator as a forward slash on each platform. A test that compares with this list must
    // name tmp itself too.
    std::vector<std::string> n;
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      n.push_back(e.path().lexically_relative(dir_).generic_string());
    std::sort(n.begin(), n.end());
    return n;
  }
  // The names are left unsorted: the tests compare this list with an empty one.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir_ / "tmp"))
      n.push_back(e.path().filename().string());
    return n;
  }

  // Every name at the top of the scratch folder, hidden ones too, but the
  // folder of temporary files.
  std::vector<std::string> top_names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().filename() != "tmp") found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  std::optional<std::string> saved_tmpdir_;
#ifndef _WIN32
  // Copied while the fixture is constructed, before a test body can replace a call. Tests assign
  // it back right after the run that was meant to fail, so that their own reading and the next
  // case use the real calls.
  FileCalls saved_calls_ = file_calls();
#endif
};

// Tables in the format reading, each closed by its bottom border.
[[maybe_unused]] std::string tables(const std::vector<std::string>& cells) {
  std::string text;
  for (const std::string& cell : cells) text += "┌─┐\n│" + cell + "│\n└─┘\n";
  return text;
}

TEST_F(TableOutputs, SplitWritesEachTableToAFileOfItsOwn) {
  for (const std::string& name : kFixtureNames) {
    for (bool one_line : {false, true}) {
      SCOPED_TRACE(name + (one_line ? ", one-line" : ""));
      const std::vector<std::string> expected = expected_tables(name, one_line);
      std::vector<std::string> args{"--tables=any", "--split",
                                    (kFixtures / (name + ".txt")).string(), "-o", "out.csv"};
      if (one_line) args.push_back("--one-line");
      const Outcome o = run(args);
      EXPECT_EQ(o.status, 0) << o.err;
      // The files are numbered from 1 and the expected tables from 0. The check after the loop
      // asks for the next number, which would exist if the program had found a table too many.
      for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(read(split_name("out", i + 1)), expected[i]) << i;
      EXPECT_FALSE(fs::exists(split_name("out", expected.size() + 1)));
      // Empties the folder for the next round; otherwise an output of this round could stand in
      // for one the next round failed to write. The entries include tmp, which fs::remove can take
      // because it is empty.
      for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
    }
  }
}

TEST_F(TableOutputs, SplitNamesTheFilesAfterTheSourceOrTheDirectory) {
  fs::copy_file(kFixtures / "open-sides.cp932.txt", "psql.txt");
  fs::copy_file(kFixtures / "spans.cp932.txt", "spans.txt");
  const std::vector<std::string> open_sides = expected_tables("open-sides");
  EXPECT_EQ(run({"--tables=any", "--split", "--to=utf-8-bom", "psql.txt"}).status, 0);
  // The byte order mark is expected at the start of each table's file, since each is a CSV file on
  // its own, and not in the first file alone.
  for (std::size_t i = 0; i < open_sides.size(); ++i)
    EXPECT_EQ(read(split_name("psql", i + 1)), "\xEF\xBB\xBF" + open_sides[i]);
  fs::create_directory("csv");
  EXPECT_EQ(
      run({"--tables=any", "--split", "--to=utf-8", "-d", "csv", "psql.txt", "spans.txt"}).status,
      0);
  // Numbering starts again with each source: psql-4.csv is the fourth table of psql.txt, at index
  // 3, and spans-2.csv the second of spans.txt.
  EXPECT_EQ(read("csv/psql-4.csv"), open_sides[3]);
  EXPECT_EQ(read("csv/spans-2.csv"), expected_tables("spans")[1]);
  // The format reading counts a table from a top border to its bottom border.
  EXPECT_EQ(
      run({"--split", (fs::path(VEMARU_TEST_DATA) / "sample.txt").string(), "-o", "sample.csv"})
          .status,
      0);
  // Joined in order, the two files give the bytes of the unsplit CSV, so splitting neither loses a
  // record nor adds one between tables.
  EXPECT_EQ(read("sample-1.csv") + read("sample-2.csv"),
            read(fs::path(VEMARU_TEST_DATA) / "sample.csv"));
  EXPECT_FALSE(fs::exists("sample-3.csv"));
}

TEST_F(TableOutputs, SplitKeepsTheTablesBeforeAStopAndNeverWritesASource) {
  write("doc.txt", "+---+---+\n| a | b |\n+---+---+\n\n+---+---+\n| c | 😀 |\n+---+---+\n");
  Outcome o = run({"--tables=any", "--split", "--to=cp932", "doc.txt"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "doc.txt:6: character U+1F600 '😀' has no form in the output encoding; the conversion "
            "stopped at this line\n");
  EXPECT_EQ(read("doc-1.csv"), "a,b\r\n");
  EXPECT_EQ(read("doc-2.csv"), "");  // the table it stopped in, with the records before the stop
  // Two sources, of which one would be the other's second table.
  write("x.txt", "+---+---+\n| a | b |\n+---+---+\n\n+---+---+\n| c | d |\n+---+---+\n");
  write("x-2.csv", "a source\n");
  o = run({"--tables=any", "--split", "x.txt", "x-2.csv"});
  EXPECT_EQ(o.status, 1);
  // Searches for this part because the message goes on after it; SplitQuotesTheNamesItRefuses
  // compares the whole.
  EXPECT_NE(o.err.find("x.txt: will not write 'x-2.csv': it is a source"), std::string::npos)
      << o.err;
  EXPECT_EQ(read("x-2.csv"), "a source\n");
}

TEST_F(TableOutputs, SplitEscapesFormulasInEveryTableWhenAsked) {
  // The cells start with =, - and @, which spreadsheets may take for the start of a formula. With
  // the option an apostrophe goes before each, and for a cell that needs quotes it goes inside
  // them: @a,b becomes "'@a,b". Without it they come out as they are.
  write("doc.txt", "+----+----+\n| =1 | -2 |\n+----+----+\n\n+--------+\n| @a,b |\n+--------+\n");
  ASSERT_EQ(run({"--tables=any", "--split", "doc.txt"}).status, 0);
  EXPECT_EQ(read("doc-1.csv"), "=1,-2\r\n");
  EXPECT_EQ(read("doc-2.csv"), "\"@a,b\"\r\n");
  ASSERT_EQ(run({"--tables=any", "--split", "--escape-formulas", "doc.txt"}).status, 0);
  EXPECT_EQ(read("doc-1.csv"), "'=1,'-2\r\n");
  EXPECT_EQ(read("doc-2.csv"), "\"'@a,b\"\r\n");
}

// Names with control characters, links, modes, the FileCalls seam and
// signals are POSIX's.
#ifndef _WIN32
TEST_F(TableOutputs, SplitQuotesTheNamesItRefuses) {
  // The names hold a line feed and an escape character. The message spells them \n and \x1B within
  // $'...', so that it stays on one line and sends no control sequence to a terminal. The second
  // name is what the first source's second table would be called, which brings about the refusal
  // after table 1 is written.
  const std::string source = "a\nb\x1B[2J.txt", second = "a\nb\x1B[2J-2.csv";
  write(source, tables({"1", "2"}));
  write(second, "a source\n");
  const Outcome o = run({"--split", source, second});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "$'a\\nb\\x1B[2J.txt': will not write $'a\\nb\\x1B[2J-2.csv': it is a source; the "
            "tables from this "
            "one on are not written\n");
  EXPECT_EQ(read(second), "a source\n");
  EXPECT_EQ(read("a\nb\x1B[2J-1.csv"), "1\r\n");
}

TEST_F(TableOutputs, SplitRemovesWhatAnEarlierRunWithMoreTablesLeft) {
  write("victim.txt", "keep");
  fs::create_directory("sub");
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::string> more_args;
    std::vector<std::string> left;  // names of the earlier run that stay, beside the sources
    std::string err;
    int status;
  };
  for (
      const Case& c : std::vector<Case>{
          // doc-2.csv to doc-4.csv are this scheme's, and so is doc-7.csv
          // after the link and the folder; doc-9.csv is past a gap.
          {"after_a_complete_run",
           tables({"new"}),
           {},
           {"doc-5.csv", "doc-6.csv", "doc-9.csv"},
           "doc.txt: warning: left 'doc-5.csv' of an earlier run as it is: it is no regular file\n"
           "doc.txt: warning: left 'doc-6.csv' of an earlier run as it is: it is no regular file\n",
           0},
          {"never_a_source",
           tables({"new"}),
           {"doc-3.csv"},
           {"doc-3.csv", "doc-5.csv", "doc-6.csv", "doc-9.csv"},
           "doc.txt: warning: left 'doc-3.csv' of an earlier run as it is: it is a source\n"
           "doc.txt: warning: left 'doc-5.csv' of an earlier run as it is: it is no regular file\n"
           "doc.txt: warning: left 'doc-6.csv' of an earlier run as it is: it is no regular file\n",
           0},
          // A source without tables writes none, and none of the earlier run stays.
          {"no_tables_now",
           "prose\n",
           {},
           {"doc-5.csv", "doc-6.csv", "doc-9.csv"},
           "doc.txt: warning: left 'doc-5.csv' of an earlier run as it is: it is no regular file\n"
           "doc.txt: warning: left 'doc-6.csv' of an earlier run as it is: it is no regular file\n",
           0},
          // A run that stopped does not say which tables there are.
          {"after_a_stop",
           tables({"new", "😀"}),
           {"--from=utf-8", "--to=cp932"},
           {"doc-2.csv", "doc-3.csv", "doc-4.csv", "doc-5.csv", "doc-6.csv", "doc-7.csv",
            "doc-9.csv"},
           "doc.txt:5: character U+1F600 '😀' has no form in the output encoding; the conversion "
           "stopped at this "
           "line\n",
           1},
      }) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, because what an earlier case left or wrote would
    // change which numbered names the program finds.
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    write("victim.txt", "keep");
    for (const char* name :
         {"doc-1.csv", "doc-2.csv", "doc-3.csv", "doc-4.csv", "doc-7.csv", "doc-9.csv"})
      write(name, "old\n");
    // The link and the folder bear names of the scheme but are no regular files. The program has
    // to step over them and still reach doc-7.csv; victim.txt is read at the end to show that
    // nothing went through the link.
    fs::create_symlink("victim.txt", "doc-5.csv");
    fs::create_directory("doc-6.csv");
    write("doc.txt", c.source);
    std::vector<std::string> args{"--split", "doc.txt"};
    args.insert(args.end(), c.more_args.begin(), c.more_args.end());
    const Outcome o = run(args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.err);
    std::vector<std::string> expected = c.left;
    expected.insert(expected.end(), {"doc.txt", "victim.txt"});
    // The source without tables is the one case with no doc-1.csv at the end: there the old one is
    // removed. In the others the first table replaces it.
    if (c.source != "prose\n") expected.push_back("doc-1.csv");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(top_names(), expected);
    EXPECT_EQ(read("victim.txt"), "keep");
  }
}

TEST_F(TableOutputs, SplitWarnsOfAnEarlierFileItCannotRemove) {
  // Root removes what it likes; the failure comes through the seam.
  write("doc.txt", tables({"new"}));
  write("doc-2.csv", "old\n");
  // The replacement sets errno and returns -1 as the system call does, since the message is made
  // from errno. It captures nothing, as the table of calls holds plain function pointers.
  file_calls().unlink = [](const char*) -> int {
    errno = EACCES;
    return -1;
  };
  const Outcome o = run({"--split", "doc.txt"});
  file_calls() = saved_calls_;
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err,
            "doc.txt: warning: cannot remove 'doc-2.csv' of an earlier run: Permission denied\n");
  EXPECT_EQ(read("doc-2.csv"), "old\n");
}

// The table whose file the test below makes fail, by its cell.
constexpr std::string_view kFailingCell = "FAILS";
// The call that was in place before a case replaced it. It lives outside the test because a lambda
// that turns into a function pointer cannot capture a local variable.
ssize_t (*write_before)(int, const void*, std::size_t) = nullptr;
// Counts the calls of the replaced read. The case sets it to 0 again before use, as it outlasts
// the test.
int reads = 0;

TEST_F(TableOutputs, SplitLeavesWholeFilesWhenTheDiskOrTheSourceFails) {
  struct Case {
    const char* name;
    void (*fail)(FileCalls&);
    std::string err;
  };
  const std::string source = tables({"one", std::string(kFailingCell), "three"});
  for (const Case& c : std::vector<Case>{
           {"disk_fills",
            [](FileCalls& calls) {
              write_before = calls.write;
              calls.write = [](int fd, const void* bytes, std::size_t size) -> ssize_t {
                // Picks the write to fail by its contents, not by its number, so the case does not
                // depend on how many writes come before. It needs the cell to arrive whole within
                // one write.
                if (std::string_view(static_cast<const char*>(bytes), size).find(kFailingCell) !=
                    std::string_view::npos) {
                  errno = ENOSPC;
                  return -1;
                }
                return write_before(fd, bytes, size);
              };
            },
            "doc.txt: cannot write 'doc-2.csv': No space left on device\n"},
           {"source_fails",
            [](FileCalls& calls) {
              // The first read gives the first table only.
              reads = 0;
              calls.read = [](int fd, void* buffer, std::size_t size) -> ssize_t {
                // The first call succeeds and the ones after it fail, so the error strikes when
                // the first table has already been read.
                if (reads++ > 0) {
                  errno = EIO;
                  return -1;
                }
                // tables({"one"}) is 30 bytes: three lines of 10, as a box character takes three
                // bytes in UTF-8. Cutting the read to that length ends it exactly after the first
                // table's bottom border, with nothing of the second table seen.
                const std::string first = tables({"one"});
                return ::read(fd, buffer, std::min(size, first.size()));
              };
              // Reading at an offset fails as well, so that the program cannot get at the rest of
              // the source by that way.
              calls.pread = [](int, void*, std::size_t, off_t) -> ssize_t {
                errno = EIO;
                return -1;
              };
            },
            "doc.txt: cannot read: Input/output error\n"},
       }) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    write("doc.txt", source);
    // Two old files watch for two things. doc-2.csv belongs to the table that fails and must not
    // be replaced by half a table; doc-4.csv is one past the three tables, and a complete run
    // would remove it.
    write("doc-2.csv", "old\n");
    write("doc-4.csv", "old\n");
    c.fail(file_calls());
    const Outcome o = run({"--split", "--from=utf-8", "doc.txt"});
    file_calls() = saved_calls_;
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(read("doc-1.csv"), "one\r\n");
    EXPECT_EQ(read("doc-2.csv"), "old\n");
    EXPECT_EQ(read("doc-4.csv"), "old\n");  // a failed run removes nothing
    EXPECT_EQ(top_names(),
              (std::vector<std::string>{"doc-1.csv", "doc-2.csv", "doc-4.csv", "doc.txt"}));
  }
}

TEST_F(TableOutputs, SplitKeepsOwnersModesAndTheRuleForSharedFolders) {
  write("report.txt", tables({"one", "two"}));
  write("report-1.csv", "old\n");
  ASSERT_EQ(::chmod("report-1.csv", 0640), 0);
  // Giving a file to another user takes root, so ownership is tested for root alone; the mode is
  // tested for everybody.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown("report-1.csv", testing::kOtherUser, testing::kOtherGroup), 0);
  }
  ASSERT_EQ(run({"--split", "--from=utf-8", "report.txt"}).status, 0);
  struct stat st {};
  ASSERT_EQ(::stat("report-1.csv", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (::geteuid() == 0) {
    EXPECT_EQ(st.st_uid, testing::kOtherUser);
  }
  EXPECT_EQ(read("report-1.csv"), "one\r\n");

  if (::geteuid() != 0) return;  // links of another user are made as root
  fs::create_directory("shared");
  // Open to all with the sticky bit, as /tmp usually is. In such a folder anyone can plant a link
  // under a name that another user is about to write.
  fs::permissions("shared", fs::perms::all | fs::perms::sticky_bit);
  write("victim.txt", "keep");
  // The target is relative to the folder that holds the link, so it leads to victim.txt beside
  // shared. lchown then changes the owner of the link itself; chown would follow it and change
  // victim.txt.
  fs::create_symlink("../victim.txt", "shared/report-2.csv");
  ASSERT_EQ(::lchown("shared/report-2.csv", testing::kOtherUser, 0), 0);
  const Outcome o = run({"--split", "--from=utf-8", "-d", "shared", "report.txt"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "report.txt: will not write 'shared/report-2.csv': it is a symbolic link in a shared "
            "sticky folder, "
            "and it belongs to someone else\n");
  EXPECT_EQ(read("victim.txt"), "keep");
  EXPECT_EQ(read("shared/report-1.csv"), "one\r\n");
}

TEST_F(TableOutputs, AnInterruptedSplitLeavesOnlyWholeFiles) {
  write("doc-2.csv", "old\n");
  // The test holds the write end until the program has ended, so the program never sees the end of
  // its source and cannot finish by itself before the signal.
  int feed[2];
  ASSERT_EQ(::pipe(feed), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(feed[0], 0);
    ::close(feed[0]);
    ::close(feed[1]);
    // Messages of the child go to the null device. If the program cannot be started, _exit leaves
    // the child without running the test process's exit handlers a second time.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::execl(VEMARU_CSV_PROGRAM, VEMARU_CSV_PROGRAM, "--split", "--from=utf-8", "-", "-o", "doc.csv",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(feed[0]);
  const std::string first = tables({"one"});
  ASSERT_EQ(::write(feed[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // Waits at most 1000 times 10 ms, about ten seconds. The appearance of doc-1.csv tells that the
  // first table is finished, since the file has to be whole whenever it is there.
  for (int i = 0; i < 1000 && !fs::exists("doc-1.csv"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The second table is under way when the signal comes.
  std::string second = "┌─┐\n";
  // 20,000 rows of 10 bytes are 200,000 bytes, far more than a pipe holds by default on Linux
  // (65,536). The write can thus return only after the program has taken in much of the table. No
  // bottom border follows, so the table stays open.
  for (int i = 0; i < 20000; ++i) second += "│two│\n";
  ASSERT_EQ(::write(feed[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(child, SIGINT);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(feed[1]);
  // The program must end by the signal itself and not by an exit status, so that a shell sees an
  // interrupted command. The list of names below then shows that no file of the unfinished table
  // is left, under a hidden name either.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(read("doc-1.csv"), "one\r\n");
  EXPECT_EQ(read("doc-2.csv"), "old\n");
  EXPECT_EQ(top_names(), (std::vector<std::string>{"doc-1.csv", "doc-2.csv"}));
}
#endif

TEST_F(TableOutputs, RefusesWorkbooksOnlyWhenBuiltWithoutLibxlsxwriter) {
  write("doc.txt", "text\n");
  const Outcome o = run({"--to=xlsx", "doc.txt"});
  // Both builds are tested: with the library the option works even for a source without tables,
  // without it the command line is refused with status 2 before a conversion.
  if (xlsx_built_in()) {
    EXPECT_EQ(o.status, 0);
    return;
  }
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err,
            "vemaru-csv: --to xlsx: this vemaru-csv is built without libxlsxwriter\n"
            "Try 'vemaru-csv --help' for more information.\n");
}

TEST_F(TableOutputs, WorkbookHoldsEachTableOnAWorksheetOfItsOwn) {
  if (!xlsx_built_in()) GTEST_SKIP() << "built without libxlsxwriter";
  for (const std::string& name : kFixtureNames) {
    for (const char* source : {".txt", ".cp932.txt"}) {
      if (!fs::exists(kFixtures / (name + source))) continue;
      SCOPED_TRACE(name + source);
      const Outcome o = run({"--tables=any", "--to", "xlsx", (kFixtures / (name + source)).string(),
                             "-o", "out.xlsx"});
      ASSERT_EQ(o.status, 0) << o.err;
      // Without a reader the run still has to succeed and give a zip file. The loop goes on with
      // the other fixtures, and the test says at its end that the rest was skipped.
      if (!reads_workbooks()) {
        EXPECT_TRUE(zip_file("out.xlsx"));
        continue;
      }
      const std::vector<std::string> expected = expected_tables(name);
      const std::vector<Sheet> sheets = read_workbook("out.xlsx");
      ASSERT_EQ(sheets.size(), expected.size());
      for (std::size_t i = 0; i < sheets.size(); ++i) {
        EXPECT_EQ(sheets[i].title, "Table " + std::to_string(i + 1));
        // The CSV spells out empty cells at the end of a row, which a worksheet does not hold, so
        // they are trimmed before comparing.
        EXPECT_EQ(sheets[i].rows, trimmed(cells_of(expected[i]))) << i;
      }
    }
  }
  if (!reads_workbooks()) GTEST_SKIP() << kNoReader;
}

TEST_F(TableOutputs, WorkbookKeepsCellsAsTheirText) {
  if (!xlsx_built_in()) GTEST_SKIP() << "built without libxlsxwriter";
  // Control characters, NUL, text that looks like Excel's escapes, a formula,
  // a number with leading zeros: all text, as the CSV has them.
  write("doc.txt",
        "+-----+-----+-----+-----+\n| a\x01z | c\0d | _x0041_ | =1+1 |\n| 007 | 1e3 |  |  |\n"
        "+-----+-----+-----+-----+\n"s);
  ASSERT_EQ(run({"--tables=any", "--to=xlsx", "doc.txt", "-o", "doc.xlsx"}).status, 0);
  if (!reads_workbooks()) GTEST_SKIP() << kNoReader;
  const std::vector<Sheet> sheets = read_workbook("doc.xlsx");
  ASSERT_EQ(sheets.size(), 1u);
  // The two empty cells that end the second row are gone after trimming. The cell with the NUL
  // needs its length given, or the string would end at the NUL. _x0041_ must come back as these
  // seven characters; were it stored unescaped, the reader would turn it into A.
  EXPECT_EQ(sheets[0].rows,
            (std::vector<std::vector<std::string>>{
                {"a\x01z", std::string("c\0d", 3), "_x0041_", "=1+1"}, {"007", "1e3"}}));
  // To standard output as well; a source without tables gets an empty worksheet.
  write("prose.txt", "no table here\n");
  const Outcome o = run({"--to", "xlsx", "prose.txt"});
  ASSERT_EQ(o.status, 0);
  // The bytes from standard output are saved to a file so that the same reader can open them.
  write("stdout.xlsx", o.out);
  const std::vector<Sheet> empty = read_workbook("stdout.xlsx");
  // A workbook needs at least one worksheet to be opened, so a source without tables gets an empty
  // one, whose title tells it from "Table 1".
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].title, "No tables");
  EXPECT_TRUE(empty[0].rows.empty());
}

TEST_F(TableOutputs, WorkbookTakesNoApostropheForFormulas) {
  if (!xlsx_built_in()) GTEST_SKIP() << "built without libxlsxwriter";
  // Its cells are text already: the option changes nothing, also at a cell's
  // length limit, which an apostrophe would pass.
  write("doc.txt",
        "+---+---+\n| =1+1 | @a |\n| -" + std::string(32766, 'x') + " | +1 |\n+---+---+\n");
  // The long cell is a minus sign and 32,766 letters, together 32,767 characters, the most a
  // worksheet cell holds. An added apostrophe would make 32,768 and the run would fail, so success
  // with the option proves that none is added.
  for (const bool escape : {false, true}) {
    std::vector<std::string> args{"--tables=any", "--one-line", "--to=xlsx",
                                  "doc.txt",      "-o",         "doc.xlsx"};
    if (escape) args.insert(args.begin(), "--escape-formulas");
    const Outcome o = run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    if (!reads_workbooks()) continue;
    const std::vector<Sheet> sheets = read_workbook("doc.xlsx");
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].rows, (std::vector<std::vector<std::string>>{
                                  {"=1+1", "@a"}, {"-" + std::string(32766, 'x'), "+1"}}))
        << (escape ? "escaped" : "plain");
  }
  if (!reads_workbooks()) GTEST_SKIP() << kNoReader;
}

TEST_F(TableOutputs, WorkbookFailsWithoutAFileOnACellTooLongForExcel) {
  if (!xlsx_built_in()) GTEST_SKIP() << "built without libxlsxwriter";
  write("doc.txt",
        "+---+\n| " + std::string(32767, 'x') + " |\n| " + std::string(32768, 'y') + " |\n+---+\n");
  const Outcome o = run({"--tables=any", "--one-line", "--to=xlsx", "doc.txt", "-o", "doc.xlsx"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(
      o.err,
      "doc.txt:3: table 1, row 2: column 1 holds 32,768 characters, more than a worksheet cell "
      "holds (32,767)\n");
  EXPECT_FALSE(fs::exists("doc.xlsx"));
}

TEST_F(TableOutputs, WorkbookSpellsWhatXmlCannotCarryAndItReadsBack) {
  if (!xlsx_built_in()) GTEST_SKIP() << "built without libxlsxwriter";
  // Every character goes into the worksheet's XML as XML 1.0 allows it, so
  // that the workbook opens; what Excel spells as _xHHHH_ reads back as it
  // was. Bytes that are no UTF-8 character become U+FFFD, one for each
  // maximal part of a character, with a warning that says so.
  std::string controls;
  // Leaves out LF and CR, which would end the line of the source in the middle of the cell. The
  // other 30 characters below 0x20 go in, NUL among them.
  for (char c = 0; c < 0x20; ++c)
    if (c != '\n' && c != '\r') controls += c;
  const std::string fffd = u8(0xFFFD);
  struct Case {
    const char* name;
    std::string cell;
    std::string read_back;
    bool invalid;  // read with --from utf-8, and warned of
  };
  // A maximal part is the longest run of bytes that could still begin a character. E2 82 and F0 9F
  // 98 are such beginnings and give one U+FFFD each. C0 begins nothing, and 80 may not follow E0,
  // so the overlong forms of two and three bytes fall apart into five. Each surrogate gives three,
  // six for the pair, and F4 90 80 80 gives four.
  for (const Case& c : std::vector<Case>{
           {"noncharacters", "a" + u8(0xFFFE) + "b" + u8(0xFFFF),
            "a" + u8(0xFFFE) + "b" + u8(0xFFFF), false},
           {"control_characters", "<" + controls + "\x7F" + u8(0x85) + ">",
            "<" + controls + "\x7F" + u8(0x85) + ">", false},
           {"escapes_in_the_text", "_xFFFE_ _x0000_ _x005F_ _x41_", "_xFFFE_ _x0000_ _x005F_ _x41_",
            false},
           {"other_noncharacters_and_astral", u8(0xFDD0) + u8(0x1FFFE) + u8(0x10FFFF) + u8(0x1F600),
            u8(0xFDD0) + u8(0x1FFFE) + u8(0x10FFFF) + u8(0x1F600), false},
           {"bytes_of_no_character",
            "a\xFF"
            "b\xFE",
            "a" + fffd + "b" + fffd, true},
           {"a_character_cut_off", "\xE2\x82z\xF0\x9F\x98", fffd + "z" + fffd, true},
           {"overlong_forms", "\xC0\xAF\xE0\x80\xAF", repeated(fffd, 5), true},
           // A surrogate has no UTF-8 form: its three bytes are three parts.
           {"surrogates", "\xED\xA0\x80\xED\xBF\xBF", repeated(fffd, 6), true},
           {"past_U+10FFFF", "\xF4\x90\x80\x80", repeated(fffd, 4), true},
       }) {
    SCOPED_TRACE(c.name);
    write("doc.txt", format_table({"x", c.cell}));
    std::vector<std::string> args{"--to=xlsx", "doc.txt", "-o", "doc.xlsx"};
    // The program otherwise settles the encoding by itself, as the runs on both UTF-8 and code
    // page 932 sources show. Naming it here makes sure that these bytes are judged as UTF-8.
    if (c.invalid) args.insert(args.begin(), "--from=utf-8");
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, c.invalid ? "doc.txt:4: warning: bytes that are no character of UTF-8 are "
                                 "written as U+FFFD\n"
                               : "");
    if (!reads_workbooks()) continue;
    const std::vector<Sheet> sheets = read_workbook("doc.xlsx");
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].rows, (std::vector<std::vector<std::string>>{{"x"}, {c.read_back}}));
    // Each part of the zip is well-formed XML, whatever reads it.
    EXPECT_EQ(python("import sys, zipfile, xml.dom.minidom\n"
                     "book = zipfile.ZipFile(sys.argv[1])\n"
                     "for name in book.namelist():\n"
                     "    if name.endswith('.xml') or name.endswith('.rels'):\n"
                     "        xml.dom.minidom.parseString(book.read(name))\n"
                     "print('well-formed')\n",
                     {"doc.xlsx"}),
              "well-formed\n");
  }
  // Excel's escapes in the text keep their underscore as _x005F_.
  write("doc.txt", format_table({"_xFFFE_"}));
  ASSERT_EQ(run({"--to=xlsx", "doc.txt", "-o", "doc.xlsx"}).status, 0);
  if (!reads_workbooks()) GTEST_SKIP() << kNoReader;
  // Looks at the raw XML, because a reader hides how the text was spelt. _x005F_ stands for the
  // first underscore, so _xFFFE_ is stored as _x005F_ followed by xFFFE_ and cannot be mistaken
  // for the character U+FFFE.
  EXPECT_NE(
      python("import sys, zipfile\n"
             "print(zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet1.xml').decode())\n",
             {"doc.xlsx"})
          .find("<t>_x005F_xFFFE_</t>"),
      std::string::npos);
}

// The records of a CSV as the record writer writes it: quoted cells, quotes
// doubled, CR LF after each record.
std::vector<std::vector<std::string>> records_of(std::string_view csv) {
  // Unlike cells_of, this ends a record at CR LF alone and keeps a lone CR or LF as text. An empty
  // string gives no records at all, which the tests use for a table without rows.
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted && c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
      cell.push_back('"');
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == ',') {
      // std::exchange hands over the finished cell and leaves an empty one for the next; records
      // are passed on the same way below.
      record.push_back(std::exchange(cell, {}));
    } else if (!quoted && c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
      record.push_back(std::exchange(cell, {}));
      records.push_back(std::exchange(record, {}));
      ++i;
    } else {
      cell.push_back(c);
    }
  }
  return records;
}

// Feeds the records of CSV tables to a workbook, table by table, each record
// from the next line, and builds it.
std::string workbook_of(const std::vector<std::string>& tables,
                        std::uint64_t zip64_from = WorkbookSink::kZip64From) {
  // The sink wants its calls in this order: begin_table, a record call for each record, end_table,
  // and commit once after the last table. The line number runs on across tables and counts
  // records, so it matches no real source; the tests here do not look at it.
  WorkbookSink sink(zip64_from);
  std::uint64_t line = 1;
  for (const std::string& table : tables) {
    sink.begin_table(line);
    for (const std::vector<std::string>& record : records_of(table)) {
      // The views point into record, which has to stay alive and unchanged during the call. The
      // cells are handed over as a pointer and a count.
      std::vector<std::string_view> cells(record.begin(), record.end());
      sink.record(line++, cells.data(), cells.size());
    }
    sink.end_table();
  }
  StringSink out;
  sink.commit(out);
  return out.bytes();
}

// What building a workbook of the tables throws; empty when it succeeds.
std::string refusal_of(const std::vector<std::string>& tables) {
  // The exception may come from a record, from the start of a table or from the commit; the caller
  // gets its text whichever it was. An exception not derived from std::exception would pass
  // through and fail the test.
  try {
    workbook_of(tables);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST_F(TableOutputs, WorkbookRefusesWhatAWorksheetCannotHoldAndTakesWhatItCan) {
  if (!xlsx_built_in()) GTEST_SKIP() << "built without libxlsxwriter";
  const std::string fffe = u8(0xFFFE);
  struct Case {
    const char* name;
    std::vector<std::string> tables;
    std::string refusal;
  };
  // Cases come in pairs around a limit. 16,383 times "x," and a last x make 16,384 cells, which
  // fit; one more does not. Empty cells do not count, so 20,001 cells with text in the first alone
  // pass. 16,384 emoji are 32,768 UTF-16 units, one too many. U+FFFE is spelt with seven
  // characters: 4,681 of them take 32,767 and fit, 4,682 take 32,774.
  for (const Case& c : std::vector<Case>{
           {"most_columns", {repeated("x,", 16383) + "x\r\n"}, ""},
           {"a_column_too_many",
            {"a\r\n" + repeated("x,", 16384) + "x\r\n"},
            "table 1, row 2: column 16,385 holds text, past the columns a worksheet holds "
            "(16,384)"},
           {"empty_cells_past_the_last_column", {"a" + repeated(",", 20000) + "\r\n"}, ""},
           {"longest_cell", {std::string(32767, 'x') + "\r\n"}, ""},
           {"a_cell_too_long",
            {"a\r\n", "b\r\n" + std::string(32768, 'y') + "\r\n"},
            "table 2, row 2: column 1 holds 32,768 characters, more than a worksheet cell holds "
            "(32,767)"},
           // Refused before it is read whole.
           {"a_cell_far_too_long",
            {std::string(1 << 20, 'z') + "\r\n"},
            "table 1, row 1: column 1 holds more than 32,767 characters, more than a worksheet "
            "cell holds (32,767)"},
           // Excel counts UTF-16 code units: a character past U+FFFF takes two.
           {"astral_characters_count_twice",
            {"," + repeated(u8(0x1F600), 16384) + "\r\n"},
            "table 1, row 1: column 2 holds 32,768 characters, more than a worksheet cell holds "
            "(32,767)"},
           {"longest_spelling", {repeated(fffe, 4681) + "\r\n"}, ""},
           {"a_spelling_too_long",
            {repeated(fffe, 4682) + "\r\n"},
            "table 1, row 1: column 1 holds 4,682 characters that take 32,774 spelt as a "
            "worksheet's text (_xHHHH_ for characters XML cannot carry), more than a worksheet "
            "cell holds (32,767)"},
           {"a_table_too_many", std::vector<std::string>(65536, "a\r\n"),
            "more tables than a workbook holds (65,535)"},
       }) {
    EXPECT_EQ(refusal_of(c.tables), c.refusal) << c.name;
  }
  // Rows: the most a worksheet holds, and one more.
  std::string rows = repeated("x\r\n", 1048576);
  // The empty string makes a first table without rows. The limit therefore has to be counted for
  // each worksheet, and the message below has to name table 2.
  EXPECT_EQ(refusal_of({"", rows}), "");
  rows += "x\r\n";
  EXPECT_EQ(refusal_of({"", rows}),
            "table 2, row 1,048,577: more rows than a worksheet holds (1,048,576)");
  // Refusals strike while cells are already stored, so this also shows that a sink given up
  // halfway leaves nothing in the folder of temporary files.
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(TableOutputs, WorkbookHasZip64RecordsWhenItsPartsMayPassFourGibibytes) {
  if (!xlsx_built_in()) GTEST_SKIP() << "built without libxlsxwriter";
  // Whether a part's local header has the ZIP64 extra field (0x0001); the
  // zip reads the same.
  const std::string check =
      "import struct, sys, zipfile\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "book = zipfile.ZipFile(sys.argv[1])\n"
      "assert book.testzip() is None\n"
      "info = book.getinfo('xl/worksheets/sheet1.xml')\n"
      "name, extra = struct.unpack('<HH', data[info.header_offset + 26:info.header_offset + 30])\n"
      "field = data[info.header_offset + 30 + name:info.header_offset + 30 + name + extra]\n"
      "print(len(field) >= 4 and struct.unpack('<H', field[:2])[0] == 1,\n"
      "      book.read('xl/worksheets/sheet1.xml').count(b'<row '))\n";
  // The first table has two rows, and the script prints the number of row elements in the first
  // worksheet. The 2 in both results shows that the different header changes nothing in the
  // content.
  const std::vector<std::string> tables{"a,b\r\n1,2\r\n", "c\r\n"};
  write("small.xlsx", workbook_of(tables));
  // With a threshold of 0 even these few bytes count as parts that may pass the limit, which
  // brings out the ZIP64 field without writing gigabytes. The first workbook keeps the usual
  // threshold and must not have the field.
  write("large.xlsx", workbook_of(tables, 0));
  if (!reads_workbooks()) GTEST_SKIP() << kNoReader;
  EXPECT_EQ(python(check, {"small.xlsx"}), "False 2\n");
  // Told that the parts may pass the limit already (the bound of four
  // gibibytes is not tested by making them so large).
  EXPECT_EQ(python(check, {"large.xlsx"}), "True 2\n");
  EXPECT_EQ(read_workbook("large.xlsx").size(), 2u);
}

TEST_F(TableOutputs, WorkbookGoesBesideItsSourceWhenStandardOutputIsATerminal) {
  if (!xlsx_built_in()) GTEST_SKIP() << "built without libxlsxwriter";
  write("doc.txt", format_table({"a"}));
  write("doc.xlsx.txt", format_table({"b"}));
  // Runs with standard output taken for a terminal.
  auto on_terminal = [](const std::vector<std::string>& args, const char* input = "/dev/null") {
    // The descriptors are real files, so that the test can read back what was sent to them.
    // Standard input can be given too, as the run that reads "-" needs.
    const int in = ::open(input, O_RDONLY);
    const int out = ::open("stdout.bin", O_RDWR | O_CREAT | O_TRUNC, 0600);
    const int err = ::open("stderr.txt", O_RDWR | O_CREAT | O_TRUNC, 0600);
    Io io{in, out, err, false};
    // This flag is all that makes the output a terminal for the program; the bytes still go to
    // stdout.bin. Anything written to the supposed terminal therefore shows up in the outcome.
    io.out_is_terminal = true;
    const int status = vemaru::cli::run(args, io);
    ::close(in);
    ::close(out);
    ::close(err);
    Outcome o{status, read("stdout.bin"), read("stderr.txt")};
    // Removed after reading, so that the list of names at the end holds none of the test's own
    // captures.
    fs::remove("stdout.bin");
    fs::remove("stderr.txt");
    return o;
  };
  Outcome o = on_terminal({"--to=xlsx", "doc.txt"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  if (reads_workbooks()) {
    // at(0) throws when the workbook has no worksheet, which fails the test with a message where
    // an index would read past the end.
    EXPECT_EQ(read_workbook("doc.xlsx").at(0).rows, (std::vector<std::vector<std::string>>{{"a"}}));
  } else {
    EXPECT_TRUE(zip_file("doc.xlsx"));
  }
  // Standard input has no name to go beside; "-o -" asks for the terminal.
  o = on_terminal({"--to=xlsx", "-"}, "doc.txt");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "<stdin>: will not write a workbook to standard output: it is a terminal (give -o "
            "FILE)\n");
  o = on_terminal({"--to=xlsx", "doc.xlsx.txt", "-o", "-"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "doc.xlsx.txt: will not write a workbook to standard output: it is a terminal (give -o "
            "FILE)\n");
  EXPECT_EQ(o.out, "");
  // The name beside the source is checked as any output: here it is the source.
  o = on_terminal({"--to=xlsx", "doc.xlsx"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "doc.xlsx: will not write 'doc.xlsx': it is a source\n");
  // CSV still goes to the terminal, and a workbook to standard output elsewhere.
  EXPECT_EQ(on_terminal({"doc.txt"}).out, "a\r\n");
  o = run({"--to=xlsx", "doc.xlsx.txt"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.substr(0, 2), "PK");
  std::vector<std::string> expected{"doc.txt", "doc.xlsx", "doc.xlsx.txt", "tmp"};
  // The reader leaves its script and its result in the folder. They go in at index 3, between
  // doc.xlsx.txt and tmp, because names() is sorted.
  if (reads_workbooks()) expected.insert(expected.begin() + 3, {"read.py", "sheets.txt"});
  EXPECT_EQ(names(), expected);
}

TEST_F(TableOutputs, WorkbookIsBuiltInAFolderOfTemporaryFilesWithAJapaneseName) {
  if (!xlsx_built_in()) GTEST_SKIP() << "built without libxlsxwriter";
  // As under a Japanese user name on Windows, whose C runtime reads names in
  // the ANSI code page where they are not written in UTF-8.
  const fs::path folder = dir_ / fs::path(u8"一時ファイル");
  fs::create_directory(folder);
#ifdef _WIN32
  wchar_t before[32768];
  // Returns the length without the final null, 0 when the variable is not set, or the size needed
  // when the buffer is too small. The old value is put back only for a length between these;
  // otherwise the variable is removed.
  const DWORD n = ::GetEnvironmentVariableW(L"TMP", before, 32768);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TMP", folder.wstring().c_str()));
#else
  ::setenv("TMPDIR", folder.c_str(), 1);
#endif
  write("doc.txt", format_table({"a", "b"}));
  const Outcome o = run({"--to=xlsx", "doc.txt", "-o", "doc.xlsx"});
#ifdef _WIN32
  ::SetEnvironmentVariableW(L"TMP", n > 0 && n < 32768 ? before : nullptr);
#endif
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(zip_file("doc.xlsx"));
  // The folder must be empty again after the run, whatever was made in it under or without a name.
  EXPECT_TRUE(fs::is_empty(folder));
  if (!reads_workbooks()) GTEST_SKIP() << kNoReader;
  EXPECT_EQ(read_workbook("doc.xlsx").at(0).rows,
            (std::vector<std::vector<std::string>>{{"a"}, {"b"}}));
}

#ifndef _WIN32

// How the program itself is started.
struct Launch {
  // Entries here are put in front of the inherited ones in start_program, so a lookup that takes
  // the first match finds them, for instance a TMPDIR that differs from the one SetUp has set.
  std::vector<std::string> env;  // NAME=value, besides the test's own
  rlim_t files = 0;              // the limit on open files (soft and hard); 0: as it is
  int in = -1;                   // standard input; -1: the null device
  int out = -1;                  // standard output; -1: stdout.bin
  bool out_closed = false;
};

// Starts vemaru-csv; standard error goes to stderr.txt.
pid_t start_program(const std::vector<std::string>& args, const Launch& launch) {
  std::vector<std::string> env = launch.env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  // argv and envp hold pointers into the strings of words and env. Each vector of strings must be
  // complete before the pointers are taken, since growing it could move them, and both have to
  // live until execve.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{VEMARU_CSV_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int in = launch.in >= 0 ? launch.in : ::open("/dev/null", O_RDONLY);
  const int out =
      launch.out >= 0 ? launch.out : ::open("stdout.bin", O_RDWR | O_CREAT | O_TRUNC, 0600);
  const int err = ::open("stderr.txt", O_RDWR | O_CREAT | O_TRUNC, 0600);
  // The argument lists are built and the files opened before the fork. The child then makes system
  // calls only, which is what a process forked from one with threads may safely do.
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (launch.out_closed) ::close(1);
    // Closes what the child inherited, up to descriptor 4095. The program thus starts with its
    // standard streams alone, so that a limit on open files counts its own files, and it holds no
    // stray end of a pipe that would delay the end of input.
    for (int fd = 3; fd < 4096; ++fd) ::close(fd);
    if (launch.files != 0) {
      const rlimit files{launch.files, launch.files};
      // Status 126 means that the limit could not be set, 127 that the program could not be
      // started, so either shows apart from the program's own 0, 1 and 2.
      if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Closes in the parent what this function opened. Descriptors given in launch belong to the
  // caller, who has to close them.
  if (launch.in < 0) ::close(in);
  if (launch.out < 0) ::close(out);
  ::close(err);
  return child;
}

// Waits for the program; a signal that ended it counts as 128 + its number.
Outcome finish_program(pid_t child) {
  int status = 0;
  // Starts the wait again when a signal interrupts it; another error would end the loop.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Follows the shell's way of counting: a program ended by SIGKILL, signal 9, gives 137, which no
  // status of the program itself is likely to be confused with.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read("stdout.bin"),
          read("stderr.txt")};
}

Outcome run_program(const std::vector<std::string>& args, const Launch& launch = {}) {
  return finish_program(start_program(args, launch));
}

// The descriptors a process holds open.
std::size_t open_files(pid_t process) {
  // Counts the entries of /proc/PID/fd. The error code takes the place of exceptions, since the
  // process may end while it is being counted; then the result is what was counted so far, or 0. A
  // process that counts itself includes the descriptor used for the listing, so compare such
  // counts with each other and not with a fixed number.
  std::error_code error;
  std::size_t n = 0;
  for (fs::directory_iterator i("/proc/" + std::to_string(process) + "/fd", error), end;
       !error && i != end; i.increment(error))
    ++n;
  return n;
}

TEST_F(TableOutputs, WorkbookGoesBesideItsSourceFromAProgramOnATerminal) {
  if (!xlsx_built_in()) GTEST_SKIP() << "built without libxlsxwriter";
  // Opens a pseudoterminal: what the program writes to screen can be read from terminal. O_NOCTTY
  // keeps it from becoming the controlling terminal of the test process.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0) << std::strerror(errno);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const int screen = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(screen, 0);
  write("doc.txt", format_table({"a"}));
  Launch on_screen;
  on_screen.out = screen;
  const pid_t child = start_program({"--to=xlsx", "doc.txt"}, on_screen);
  ::close(screen);
  // What reaches the terminal is read as it comes, so that a writer never waits.
  std::string shown;
  char buffer[4096];
  // Ends when the program exits, as it then holds the last open copy of the screen side; read
  // gives 0 or an error, and either stops the loop. The test's own copy has to be closed before
  // this, or the loop would wait without end.
  for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
  ::close(terminal);
  const Outcome o = finish_program(child);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(shown, "");
  EXPECT_EQ(read_workbook("doc.xlsx").at(0).rows, (std::vector<std::vector<std::string>>{{"a"}}));
}

// The outputs of the failures below, and the links planted meanwhile.
std::string failing_folder;
// Pairs of a target and the link to make to it. These variables are at namespace scope because the
// replaced calls are plain function pointers and cannot carry state of their own.
std::vector<std::pair<std::string, std::string>> planted;
ssize_t (*real_read)(int, void*, std::size_t) = nullptr;
ssize_t (*real_write)(int, const void*, std::size_t) = nullptr;

// Tells whether fd is a file of folder (and not of a folder in it).
bool in_folder(int fd, const fs::path& folder) {
  // Asks the kernel for the path behind the descriptor, as a write is told only a number. The
  // parent folder is compared exactly, so a file in tmp/ does not count as one of the scratch
  // folder. When the link cannot be read the answer is no.
  std::error_code error;
  const fs::path file = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  return !error && file.parent_path() == folder;
}
bool in_failing_folder(int fd) { return in_folder(fd, failing_folder); }

TEST_F(TableOutputs, WorkbookLeavesAnExistingOutputAsItWasWhenSomethingFails) {
  if (!xlsx_built_in()) GTEST_SKIP() << "built without libxlsxwriter";
  write("doc.txt", grid_tables(3, 2));
  failing_folder = dir_.string();
  real_read = saved_calls_.read;
  real_write = saved_calls_.write;
  const std::string tmp = (dir_ / "tmp").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    void (*fail)(FileCalls&);
    std::string err;
  };
  const std::vector<std::string> to_out{"--tables=any", "--to=xlsx", "doc.txt", "-o", "out.xlsx"};
  // A failure keeps no file open.
  const std::size_t files = open_files(::getpid());
  // Each case starts with the same old out.xlsx, replaces some calls, runs, and puts the calls
  // back before anything is checked. What must hold is the same throughout: status 1, one message,
  // the source unchanged, no extra name in the folder.
  for (const Case& c : std::vector<Case>{
           {"missing_source",
            {"--to=xlsx", "missing.txt", "-o", "out.xlsx"},
            nullptr,
            "missing.txt: cannot open: No such file or directory\n"},
           {"source_unreadable", to_out,
            [](FileCalls& calls) {
              // Both ways of reading fail from the first call, so nothing of the source is ever
              // seen.
              calls.read = [](int, void*, std::size_t) -> ssize_t {
                errno = EIO;
                return -1;
              };
              calls.pread = [](int, void*, std::size_t, off_t) -> ssize_t {
                errno = EIO;
                return -1;
              };
            },
            "doc.txt: cannot read: Input/output error\n"},
           {"temporary_folder_full", to_out,
            [](FileCalls& calls) {
              calls.write = [](int, const void*, std::size_t) -> ssize_t {
                errno = ENOSPC;
                return -1;
              };
            },
            "doc.txt: cannot write a temporary file in '" + tmp + "': No space left on device\n"},
           // The workbook is half made when its cells cannot be read back.
           {"temporary_file_unreadable",
            {"--tables=any", "--to=xlsx", "doc.txt", "-o", "out.xlsx"},
            [](FileCalls& calls) {
              // Fails only for files in tmp/ and passes other descriptors on, so the source can
              // still be read and the failure strikes the cells that were stored for the workbook.
              calls.pread = [](int fd, void* buffer, std::size_t size, off_t offset) -> ssize_t {
                if (!in_folder(fd, fs::path(failing_folder) / "tmp"))
                  return ::pread(fd, buffer, size, offset);
                errno = EIO;
                return -1;
              };
            },
            "doc.txt: cannot read a temporary file in '" + tmp + "': Input/output error\n"},
           {"output_folder_full", to_out,
            [](FileCalls& calls) {
              calls.write = [](int fd, const void* bytes, std::size_t size) -> ssize_t {
                // Writes to tmp/ go through, since such a file's parent is not the scratch folder
                // itself. The workbook can be built, and the failure comes when it is copied to
                // its place.
                if (!in_failing_folder(fd)) return real_write(fd, bytes, size);
                errno = ENOSPC;
                return -1;
              };
            },
            "doc.txt: cannot write 'out.xlsx': No space left on device\n"},
           {"output_full_at_close", to_out,  // as NFS and quotas tell it
            [](FileCalls& calls) {
              // Really closes the descriptor before it reports the failure; otherwise each call
              // would leave one open and the count at the end of the test would differ.
              calls.close = [](int fd) -> int {
                ::close(fd);
                errno = ENOSPC;
                return -1;
              };
            },
            "doc.txt: cannot write 'out.xlsx': No space left on device\n"},
           {"output_folder_closed", to_out,
            [](FileCalls& calls) {
              // Files are made anywhere but in the folder of temporary files.
              calls.open = [](const char* path, int flags, mode_t mode) -> int {
                // O_TMPFILE consists of several bits and contains that of O_DIRECTORY. The whole
                // value is compared, because testing for a nonzero result would also match the
                // plain opening of a folder.
                const bool makes = (flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT) != 0;
                if (makes && !std::string_view(path).starts_with(failing_folder + "/tmp")) {
                  errno = EACCES;
                  return -1;
                }
                return ::open(path, flags, mode);
              };
            },
            "doc.txt: cannot create 'out.xlsx': Permission denied\n"},
           // The output becomes a link to the source while the source is read.
           {"output_becomes_a_source", to_out,
            [](FileCalls& calls) {
              // The old output is taken away before the run, and the first read of the source
              // makes the link. A check done at the start alone would miss it, so the program has
              // to look again before it writes. std::exchange empties the list, so the link is
              // made once.
              fs::remove("out.xlsx");
              planted = {{"doc.txt", "out.xlsx"}};
              calls.read = [](int fd, void* buffer, std::size_t size) -> ssize_t {
                for (const auto& [to, link] : std::exchange(planted, {}))
                  fs::create_symlink(to, link);
                return real_read(fd, buffer, size);
              };
            },
            "doc.txt: will not write 'out.xlsx': it is a source; nothing written\n"},
       }) {
    write("out.xlsx", "old");
    if (c.fail) c.fail(file_calls());
    const Outcome o = run(c.args);
    file_calls() = saved_calls_;
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
    EXPECT_EQ(read("doc.txt"), grid_tables(3, 2)) << c.name;
    EXPECT_EQ(names(), (std::vector<std::string>{"doc.txt", "out.xlsx", "tmp"})) << c.name;
    // When the case has put a link there, it must still be a link to the source. It is removed
    // here because the next write of "old" would go through it and overwrite doc.txt.
    if (fs::is_symlink("out.xlsx")) {
      EXPECT_EQ(fs::read_symlink("out.xlsx"), "doc.txt") << c.name;
      fs::remove("out.xlsx");
    } else {
      EXPECT_EQ(read("out.xlsx"), "old") << c.name;
    }
  }
  // Failures that need no replaced call. /dev/full is a device of Linux on which a write fails as
  // on a full disk.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } others[] = {
      {{"--to=xlsx", "doc.txt", "-o", "/dev/full"},
       "doc.txt: cannot write '/dev/full': No space left on device\n"},
      {{"--to=xlsx", "doc.txt", "-o", "doc.txt"},
       "doc.txt: will not write 'doc.txt': it is a source\n"},
  };
  for (const auto& other : others) {
    const Outcome o = run(other.args);
    EXPECT_EQ(o.status, 1) << other.args[3];
    EXPECT_EQ(o.err, other.err);
  }
  // A folder for temporary files that is not there.
  write("out.xlsx", "old");
  ::setenv("TMPDIR", (dir_ / "missing").c_str(), 1);
  const Outcome o = run(to_out);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "doc.txt: cannot create a temporary file in '" + (dir_ / "missing").string() +
                       "': No such file or directory\n");
  EXPECT_EQ(read("out.xlsx"), "old");
  // Standard output closed.
  Launch closed_out;
  // Done in a process of its own, because closing descriptor 1 in this one would take away the
  // output of the test program.
  closed_out.out_closed = true;
  const Outcome closed = run_program({"--to=xlsx", "doc.txt"}, closed_out);
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "doc.txt: cannot write standard output: Bad file descriptor\n");
  EXPECT_EQ(read("doc.txt"), grid_tables(3, 2));
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  // Compared with the count taken before the first case. One descriptor forgotten by one of the
  // failed runs inside this process is enough to make the two differ.
  EXPECT_EQ(open_files(::getpid()), files);
}

TEST_F(TableOutputs, WorkbookFollowsALinkInASharedFolderOnlyWhenItsOwnerMayAndKeepsTheOwner) {
  if (!xlsx_built_in()) GTEST_SKIP() << "built without libxlsxwriter";
  if (::geteuid() != 0) GTEST_SKIP() << "files of another user are made as root";
  fs::create_directory("shared");
  fs::permissions("shared", fs::perms::all | fs::perms::sticky_bit);
  write("report.txt", format_table({"a"}));
  struct Case {
    const char* name;
    uid_t folder_owner;
    uid_t link_owner;
    bool followed;
  };
  // A link in such a folder is followed when it belongs to the user who runs the program or to the
  // owner of the folder. The three cases change the owners of folder and link and nothing else.
  for (const Case& c : std::vector<Case>{
           {"someone_elses_link", 0, testing::kOtherUser, false},
           {"own_link", 0, 0, true},
           {"the_folder_owners_link", testing::kOtherUser, testing::kOtherUser, true},
       }) {
    write("victim.xlsx", "keep");
    ASSERT_EQ(::chown("shared", c.folder_owner, 0), 0);
    fs::remove("shared/report.xlsx");
    fs::create_symlink("../victim.xlsx", "shared/report.xlsx");
    // Changes the owner of the link and not of victim.xlsx, to which chown would go through.
    ASSERT_EQ(::lchown("shared/report.xlsx", c.link_owner, 0), 0);
    const Outcome o = run({"--to=xlsx", "-d", "shared", "report.txt"});
    EXPECT_EQ(o.status, c.followed ? 0 : 1) << c.name;
    // Two bytes tell the outcome: PK begins a zip, so the workbook went through the link, and ke
    // is the start of the untouched "keep".
    EXPECT_EQ(read("victim.xlsx").substr(0, 2), c.followed ? "PK" : "ke") << c.name;
    if (!c.followed) {
      EXPECT_EQ(
          o.err,
          "report.txt: will not write 'shared/report.xlsx': it is a symbolic link in a shared "
          "sticky folder, and it belongs to someone else\n");
    }
  }
  // A replaced workbook keeps its owner, group and mode, without set-user-id.
  write("old.xlsx", "old");
  ASSERT_EQ(::chown("old.xlsx", testing::kOtherUser, testing::kOtherGroup), 0);
  // The mode comes after the owner because chown may clear the set-user-id bit. The bit is set
  // here so that its absence from the new file, 0640 below, can be seen.
  ASSERT_EQ(::chmod("old.xlsx", 04640), 0);
  EXPECT_EQ(run({"--to=xlsx", "report.txt", "-o", "old.xlsx"}).status, 0);
  struct stat st {};
  ASSERT_EQ(::stat("old.xlsx", &st), 0);
  EXPECT_EQ(st.st_uid, testing::kOtherUser);
  EXPECT_EQ(st.st_gid, testing::kOtherGroup);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_workbook("old.xlsx").at(0).rows, (std::vector<std::vector<std::string>>{{"a"}}));
}

TEST_F(TableOutputs, WorkbookLeavesNothingBehindWhenInterruptedOrKilled) {
  if (!xlsx_built_in()) GTEST_SKIP() << "built without libxlsxwriter";
  // The program may die while the test still writes to the pipe. SIGPIPE would then end the test
  // process; ignored, it leaves a failed write that ASSERT_EQ reports.
  std::signal(SIGPIPE, SIG_IGN);
  fs::create_directory("out");
  // 50 tables of 20 rows are 7,350 bytes, and the loop below writes them 20 times, 147,000 bytes
  // in all. A Linux pipe holds 65,536 by default, so the last write returns only after the program
  // has read a good part.
  const std::string tables = grid_tables(50, 20);
  // While the source keeps coming.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    int feed[2];
    ASSERT_EQ(::pipe(feed), 0);
    Launch fed;
    fed.in = feed[0];
    const pid_t child =
        start_program({"--tables=any", "--to=xlsx", "-", "-o", "out/doc.xlsx"}, fed);
    ::close(feed[0]);
    // More than a pipe holds: the program is reading when the signal comes.
    for (int i = 0; i < 20; ++i)
      ASSERT_EQ(::write(feed[1], tables.data(), tables.size()),
                static_cast<ssize_t>(tables.size()));
    ::kill(child, signal_number);
    const Outcome o = finish_program(child);
    ::close(feed[1]);
    EXPECT_EQ(o.status, 128 + signal_number) << o.err;
    EXPECT_EQ(temporaries(), std::vector<std::string>{}) << signal_number;
    EXPECT_TRUE(fs::is_empty("out")) << signal_number;
  }
  // While the workbook is built, when the library holds a file for each
  // worksheet: that many descriptors tell the moment.
  write("doc.txt", grid_tables(400, 400));
  for (const int signal_number : {SIGTERM, SIGKILL}) {
    const pid_t child =
        start_program({"--tables=any", "--to=xlsx", "doc.txt", "-o", "out/doc.xlsx"}, {});
    // Without a limit in time the loop would not end if the program finished before 200
    // descriptors were seen at once. The number is half of the 400 worksheets, which leaves room
    // to hit the stage while it lasts; the status check then fails if it was missed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (open_files(child) < 200 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(child, signal_number);
    const Outcome o = finish_program(child);
    EXPECT_EQ(o.status, 128 + signal_number) << o.err;
    EXPECT_EQ(temporaries(), std::vector<std::string>{}) << signal_number;
    EXPECT_TRUE(fs::is_empty("out")) << signal_number;
  }
}

#ifdef __linux__
TEST_F(TableOutputs, WorkbookSaysInItsOwnWordsWhenTheFolderOfTemporaryFilesFills) {
  if (!xlsx_built_in()) GTEST_SKIP() << "built without libxlsxwriter";
  // Room for the cells (some 200 KB of letters), not for the worksheets'
  // XML that the library writes from them.
  fs::create_directory("small");
  if (::mount("tmpfs", "small", "tmpfs", 0, "size=700k,mode=0777") != 0)
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  std::string doc;
  // A fixed start makes each run produce the same text. The upper bits are used, as the lowest
  // bits of such a generator repeat after a few steps. The first step gives 1103527590; shifted by
  // 16 that is 16838, whose remainder by 26 is 16, the letter q. Overflow wraps around, as
  // unsigned arithmetic defines.
  std::uint32_t random = 1;
  for (int table = 0; table < 30; ++table) {
    doc += "+------+\n";
    for (int row = 0; row < 300; ++row) {
      doc += "| ";
      for (int i = 0; i < 20; ++i) {
        random = random * 1103515245 + 12345;
        doc += static_cast<char>('a' + (random >> 16) % 26);
      }
      doc += " |\n";
    }
    doc += "+------+\n\n";
  }
  write("doc.txt", doc);
  Launch small;
  // The small file system is for the program alone; the test's own files stay in the scratch
  // folder, where there is room for the source and the messages.
  small.env = {"TMPDIR=" + (dir_ / "small").string()};
  const Outcome o = run_program({"--tables=any", "--to=xlsx", "doc.txt", "-o", "doc.xlsx"}, small);
  // Looked at before unmounting, because afterwards the name shows the empty folder underneath and
  // the check would pass for nothing. Expectations wait until the unmount is done.
  const bool empty = fs::is_empty("small");
  ::umount2("small", MNT_DETACH);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "doc.txt: cannot write a temporary file in '" + (dir_ / "small").string() +
                       "': No space left on device\n");
  EXPECT_TRUE(empty);
  EXPECT_FALSE(fs::exists("doc.xlsx"));
}

TEST_F(TableOutputs, WorkbookNamesNoTemporaryFile) {
  if (!xlsx_built_in()) GTEST_SKIP() << "built without libxlsxwriter";
  // A file with a name, however briefly, outlives a process killed then: the
  // folder of temporary files is told of every name made in it.
  const int unnamed = ::open((dir_ / "tmp").c_str(), O_TMPFILE | O_RDWR, 0600);
  if (unnamed < 0) GTEST_SKIP() << "no unnamed files here: " << std::strerror(errno);
  ::close(unnamed);
  // The kernel queues the events while the program runs, and they are read after it. IN_NONBLOCK
  // makes the read fail when the queue is empty, which ends the loop instead of waiting for more.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0) << std::strerror(errno);
  ASSERT_GE(::inotify_add_watch(watch, (dir_ / "tmp").c_str(), IN_CREATE | IN_MOVED_TO), 0);
  write("doc.txt", grid_tables(40, 3));
  const Outcome o = run({"--tables=any", "--to=xlsx", "doc.txt", "-o", "doc.xlsx"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(read_workbook("doc.xlsx").size(), 40u);
  std::string named;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      // Events have different lengths: a fixed head, then len bytes of name with padding. Each
      // step moves on by both, and the buffer is aligned for the type because the bytes are read
      // as that structure. A len of 0 means no name, shown as a question mark.
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      named += std::string(event->len > 0 ? event->name : "?") + " ";
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  EXPECT_EQ(named, "");
}
#endif

TEST_F(TableOutputs, WorkbooksAreTheSameForAnyJobsWithinTheLimitOnOpenFiles) {
  if (!xlsx_built_in()) GTEST_SKIP() << "built without libxlsxwriter";
  // Four workbooks of 400 worksheets under a limit of 1,024 open files: a
  // library file for each worksheet, and no two of them fit at once.
  std::vector<std::string> sources;
  // The sources have the same number of tables but 1 to 4 rows in each, so a mix-up between
  // workbooks made at the same time would show in the comparison.
  for (int i = 0; i < 4; ++i) {
    sources.push_back("s" + std::to_string(i) + ".txt");
    write(sources.back(), grid_tables(400, 1 + i));
  }
  Launch limited;
  // Fixes the time that goes into the files, by the convention of reproducible builds. Otherwise
  // two runs at different seconds could not be compared byte for byte.
  limited.env = {"SOURCE_DATE_EPOCH=1700000000"};
  limited.files = 1024;
  for (const char* jobs : {"1", "4"}) {
    std::vector<std::string> args{"--tables=any", "--to=xlsx", "-j",
                                  jobs,           "-d",        std::string("out-") + jobs};
    args.insert(args.end(), sources.begin(), sources.end());
    // Index 5 is the folder after -d, a different one for each number of jobs, so that both sets
    // of workbooks are there to compare.
    fs::create_directory(args[5]);
    const Outcome o = run_program(args, limited);
    EXPECT_EQ(o.status, 0) << jobs;
    EXPECT_EQ(o.err, "") << jobs;
  }
  for (int i = 0; i < 4; ++i) {
    const std::string name = "s" + std::to_string(i) + ".xlsx";
    EXPECT_EQ(read("out-1/" + name), read("out-4/" + name)) << name;
  }
  const std::vector<Sheet> sheets = read_workbook("out-4/s3.xlsx");
  ASSERT_EQ(sheets.size(), 400u);
  EXPECT_EQ(sheets[399].rows, (std::vector<std::vector<std::string>>{{"0"}, {"1"}, {"2"}, {"3"}}));
  // Many workbooks at once under a tight limit: the files that each holds
  // while its source is read count too, and a workbook keeps none open when
  // it is done, also one without tables (whose worksheet has no cell).
  std::vector<std::string> many{"--tables=any", "--to=xlsx", "-q", "-j", "64", "-d", "many"};
  for (int i = 0; i < 64; ++i) {
    many.push_back("m" + std::to_string(i) + ".txt");
    write(many.back(), grid_tables(60, 1));
  }
  for (int i = 0; i < 300; ++i) {
    many.push_back("prose" + std::to_string(i) + ".txt");
    write(many.back(), "no table\n");
  }
  fs::create_directory("many");
  Launch tight;
  tight.files = 256;
  const Outcome o = run_program(many, tight);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(read_workbook("many/m63.xlsx").size(), 60u);
  // A workbook that needs more files than are left for workbooks fails on
  // its own, in the program's words, whatever -j says.
  write("big.txt", grid_tables(200, 1));
  write("small.txt", grid_tables(100, 1));
  for (const char* jobs : {"1", "4"}) {
    fs::remove_all("out");
    fs::create_directory("out");
    const Outcome failed = run_program(
        {"--tables=any", "--to=xlsx", "-j", jobs, "-d", "out", "big.txt", "small.txt"}, tight);
    EXPECT_EQ(failed.status, 1) << jobs;
    EXPECT_EQ(failed.err,
              "big.txt: a workbook of 200 worksheets needs 208 files open at once; 176 of the 256 "
              "this process may open are left for workbooks (ulimit -n)\n")
        << jobs;
    EXPECT_FALSE(fs::exists("out/big.xlsx")) << jobs;
    EXPECT_EQ(read_workbook("out/small.xlsx").size(), 100u) << jobs;
  }
}

#endif  // _WIN32

TEST_F(TableOutputs, RefusesOptionsThatDoNotGoTogether) {
  write("doc.txt", "text\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // No folder named out is made in this test, so "out/" and "out/." have to be refused by their
  // spelling alone. They give no file name to which a table's number could be added.
  const std::vector<Case> cases{
      {{"--split", "--to=xlsx", "doc.txt"},
       "--split and --to xlsx cannot be used together: a workbook has a worksheet for each table"},
      {{"--split", "-"}, "--split writes files: give -o FILE to name them"},
      {{"--split", "doc.txt", "-o", "-"}, "--split writes files: give -o FILE to name them"},
      {{"--split", "doc.txt", "-o", "out/"},
       "--split -o needs a file name to name the files after, not a folder: 'out/'"},
      {{"--split", "doc.txt", "-o", "out/."},
       "--split -o needs a file name to name the files after, not a folder: 'out/.'"},
      {{"--split", "doc.txt", "-o", ".."},
       "--split -o needs a file name to name the files after, not a folder: '..'"},
      {{"--tables=grid", "doc.txt"}, "unknown reading of tables 'grid' (use format or any)"},
      {{"--join=\xFF", "doc.txt"}, "--join needs UTF-8 text"},
  };
  for (const Case& c : cases) {
    // The comparison with the second argument picks out the first case, the one whose message
    // depends on the build.
    if (c.args[1] == "--to=xlsx" && !xlsx_built_in()) continue;  // refused as not built in
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err,
              "vemaru-csv: " + c.message + "\nTry 'vemaru-csv --help' for more information.\n");
  }
}

#ifndef _WIN32
// Both JSON forms hold the CSV's cells table by table, in both readings, to
// a file, to standard output and split; python reads all three back.
TEST_F(TableOutputs, JsonAndJsonLinesHoldTheCellsOfTheCsv) {
  // Takes the CSV as the standard and checks both JSON forms against it: the records of all tables
  // in order, the table numbers counted from 1, and for each table the smallest line of its
  // records against the line the table gives. It prints the number of tables and of records, and
  // fails on the first difference.
  const std::string compare =
      "import csv, io, json, sys\n"
      "csv_text, json_text, jsonl_text = (open(n, encoding='utf-8', newline='').read() for n in "
      "sys.argv[1:4])\n"
      "# A record of one empty cell is an empty line, which csv reads as no cell.\n"
      "records = [r if r else [''] for r in csv.reader(io.StringIO(csv_text))]\n"
      "tables = json.loads(json_text)\n"
      "lines = [json.loads(l) for l in jsonl_text.splitlines()]\n"
      "assert [r for t in tables for r in t['records']] == records, (tables, records)\n"
      "assert [l['cells'] for l in lines] == records\n"
      "assert [l['table'] for l in lines] == [k + 1 for k, t in enumerate(tables) for r in "
      "t['records']]\n"
      "assert [min(l['line'] for l in lines if l['table'] == k + 1) for k in range(len(tables))] "
      "== "
      "[t['line'] for t in tables]\n"
      "print(len(tables), len(records))\n";
  // The extension of NAME.cp932.txt is .txt too, so the loop takes in the sources in code page 932
  // along with the others.
  std::vector<fs::path> fixtures{fs::path(VEMARU_TEST_DATA) / "sample.txt"};
  for (const auto& entry : fs::directory_iterator(kFixtures))
    if (entry.path().extension() == ".txt") fixtures.push_back(entry.path());
  for (const fs::path& fixture : fixtures) {
    for (const char* tables : {"--tables=format", "--tables=any"}) {
      SCOPED_TRACE(fixture.filename().string() + " " + tables);
      fs::copy_file(fixture, dir_ / "doc.txt", fs::copy_options::overwrite_existing);
      // Removes the split files of the round before, as a fixture with fewer tables would
      // otherwise seem to have written too many. The unsplit outputs keep their names and are
      // written anew.
      for (const auto& entry : fs::directory_iterator(dir_))
        if (entry.path().filename().string().starts_with("doc-")) fs::remove(entry.path());
      // A conversion that stops keeps the records before it, in every form.
      const Outcome csv = run({tables, "--to=utf-8", "doc.txt", "-o", "doc.csv"});
      const Outcome json = run({tables, "--to=json", "doc.txt", "-o", "doc.json"});
      // Some conversions may stop with an error. That is accepted as long as the JSON run ends
      // with the same status and message as the CSV run.
      EXPECT_EQ(json.status, csv.status);
      EXPECT_EQ(json.err, csv.err);
      const Outcome jsonl = run({tables, "--to=jsonl", "doc.txt"});
      EXPECT_EQ(jsonl.status, csv.status);
      write("doc.jsonl", jsonl.out);
      const std::string counts = python(compare, {"doc.csv", "doc.json", "doc.jsonl"});
      EXPECT_NE(counts, "");
      // Split, a file for each table holds that table alone.
      ASSERT_EQ(run({tables, "--to=json", "--split", "doc.txt"}).status, csv.status);
      // std::stoul reads up to the space, so of "2 5" it takes the 2, the number of tables.
      const std::size_t count = std::stoul(counts);
      for (std::size_t k = 1; k <= count; ++k)
        EXPECT_EQ(python("import json, sys\n"
                         "whole = json.load(open(sys.argv[1]))\n"
                         "print(json.load(open(sys.argv[2])) == [whole[" +
                             std::to_string(k - 1) + "]])\n",
                         {"doc.json", "doc-" + std::to_string(k) + ".json"}),
                  "True\n");
      // The file after the last one must be missing, so the split gives no more tables than the
      // whole JSON has.
      EXPECT_FALSE(fs::exists(dir_ / ("doc-" + std::to_string(count + 1) + ".json")));
    }
  }
}
#endif

// The two forms differ here: a JSON document must hold a value, so no tables make an empty array,
// while JSON Lines is one line for each record and so comes out empty.
TEST_F(TableOutputs, JsonOfASourceWithoutTablesIsAnEmptyArray) {
  write("doc.txt", "no tables here\n");
  const Outcome json = run({"--to=json", "doc.txt"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, "[]\n");
  const Outcome jsonl = run({"--to=jsonl", "doc.txt"});
  EXPECT_EQ(jsonl.status, 0);
  EXPECT_EQ(jsonl.out, "");
}

TEST_F(TableOutputs, JsonGoesBesideEachSourceWithDirectoryAndIsUtf8FromCodePage932) {
  // The cell is the byte pair 95 5C in code page 932. It has to arrive as UTF-8, E8 A1 A8, without
  // --to naming an encoding; copied as it is, its 5C would be a backslash and start an escape in
  // the JSON string. The line number 2 is that of the row, below the top border.
  write("a.txt",
        "\x84\xA1\x84\x9F\x84\xA2\r\n\x84\xA0\x95\x5C\x84\xA0\r\n\x84\xA4\x84\x9F\x84\xA3\r\n");
  write("b.txt", "+---+\n| x |\n+---+\n");
  fs::create_directory(dir_ / "out");
  ASSERT_EQ(run({"--tables=any", "--to=jsonl", "-d", "out", "a.txt", "b.txt"}).status, 0);
  EXPECT_EQ(read("out/a.jsonl"), "{\"table\": 1, \"line\": 2, \"cells\": [\"表\"]}\n");
  EXPECT_EQ(read("out/b.jsonl"), "{\"table\": 1, \"line\": 2, \"cells\": [\"x\"]}\n");
}

}  // namespace
}  // namespace vemaru::cli
