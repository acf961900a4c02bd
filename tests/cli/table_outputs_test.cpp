// vemaru-csv table by table: --split writes a CSV file for each table, --to
// xlsx a workbook of a worksheet for each, read back here with openpyxl.
#include "table_outputs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "cli_folder.h"
#include "file_bytes.h"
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
const std::vector<std::string> kFixtureNames{"box-styles", "box-styles-jis", "spans",
                                             "open-sides", "not-tables",     "cells",
                                             "join",       "readme-ja",      "readme-zh"};

// The tables of expected/NAME[.one-line]/1.csv, 2.csv ...
std::vector<std::string> expected_tables(const std::string& name, bool one_line = false) {
  const fs::path folder = kFixtures / "expected" / (name + (one_line ? ".one-line" : ""));
  std::vector<std::string> tables;
  for (int i = 1; fs::exists(folder / (std::to_string(i) + ".csv")); ++i)
    tables.push_back(read(folder / (std::to_string(i) + ".csv")));
  return tables;
}

// The cells of CSV as the record writer writes it.
std::vector<std::vector<std::string>> cells_of(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row{""};
  bool quoted = false;
  for (std::size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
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
  for (auto& row : rows)
    while (!row.empty() && row.back().empty()) row.pop_back();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

struct Sheet {
  std::string title;
  std::vector<std::vector<std::string>> rows;
};

// Reads a workbook with openpyxl, an independent reader: each worksheet's
// title and cells, with Excel's _xHHHH_ escapes read as their characters.
std::vector<Sheet> read_workbook(const fs::path& path) {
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
    sheets.back().rows.push_back(row);
  }
  for (Sheet& sheet : sheets) sheet.rows = trimmed(sheet.rows);
  return sheets;
}

class TableOutputs : public CliFolder {
 protected:
  TableOutputs() : CliFolder("vemaru-tables-") {}
#ifndef _WIN32
  void TearDown() override {
    file_calls() = saved_;
    CliFolder::TearDown();
  }
#endif

  // Every name in the scratch folder, hidden ones too.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

#ifndef _WIN32
  FileCalls saved_ = file_calls();
#endif
};

// Tables in the format reading, each closed by its bottom border.
std::string tables(const std::vector<std::string>& cells) {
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
      for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(read(split_name("out", i + 1)), expected[i]) << i;
      EXPECT_FALSE(fs::exists(split_name("out", expected.size() + 1)));
      for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
    }
  }
}

TEST_F(TableOutputs, SplitNamesTheFilesAfterTheSourceOrTheDirectory) {
  fs::copy_file(kFixtures / "open-sides.cp932.txt", "psql.txt");
  fs::copy_file(kFixtures / "spans.cp932.txt", "spans.txt");
  const std::vector<std::string> open_sides = expected_tables("open-sides");
  EXPECT_EQ(run({"--tables=any", "--split", "--to=utf-8-bom", "psql.txt"}).status, 0);
  for (std::size_t i = 0; i < open_sides.size(); ++i)
    EXPECT_EQ(read(split_name("psql", i + 1)), "\xEF\xBB\xBF" + open_sides[i]);
  fs::create_directory("csv");
  EXPECT_EQ(
      run({"--tables=any", "--split", "--to=utf-8", "-d", "csv", "psql.txt", "spans.txt"}).status,
      0);
  EXPECT_EQ(read("csv/psql-4.csv"), open_sides[3]);
  EXPECT_EQ(read("csv/spans-2.csv"), expected_tables("spans")[1]);
  // The format reading counts a table from a top border to its bottom border.
  EXPECT_EQ(
      run({"--split", (fs::path(VEMARU_TEST_DATA) / "sample.txt").string(), "-o", "sample.csv"})
          .status,
      0);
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
  EXPECT_NE(o.err.find("x.txt: will not write 'x-2.csv': it is a source"), std::string::npos)
      << o.err;
  EXPECT_EQ(read("x-2.csv"), "a source\n");
}

// Names with control characters, links, modes, the FileCalls seam and
// signals are POSIX's.
#ifndef _WIN32
TEST_F(TableOutputs, SplitQuotesTheNamesItRefuses) {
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
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    write("victim.txt", "keep");
    for (const char* name :
         {"doc-1.csv", "doc-2.csv", "doc-3.csv", "doc-4.csv", "doc-7.csv", "doc-9.csv"})
      write(name, "old\n");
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
    if (c.source != "prose\n") expected.push_back("doc-1.csv");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(read("victim.txt"), "keep");
  }
}

TEST_F(TableOutputs, SplitWarnsOfAnEarlierFileItCannotRemove) {
  // Root removes what it likes; the failure comes through the seam.
  write("doc.txt", tables({"new"}));
  write("doc-2.csv", "old\n");
  file_calls().unlink = [](const char*) -> int {
    errno = EACCES;
    return -1;
  };
  const Outcome o = run({"--split", "doc.txt"});
  file_calls() = saved_;
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err,
            "doc.txt: warning: cannot remove 'doc-2.csv' of an earlier run: Permission denied\n");
  EXPECT_EQ(read("doc-2.csv"), "old\n");
}

// The table whose file the test below makes fail, by its cell.
constexpr std::string_view kFailingCell = "FAILS";
ssize_t (*write_before)(int, const void*, std::size_t) = nullptr;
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
                if (reads++ > 0) {
                  errno = EIO;
                  return -1;
                }
                const std::string first = tables({"one"});
                return ::read(fd, buffer, std::min(size, first.size()));
              };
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
    write("doc-2.csv", "old\n");
    write("doc-4.csv", "old\n");
    c.fail(file_calls());
    const Outcome o = run({"--split", "--from=utf-8", "doc.txt"});
    file_calls() = saved_;
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(read("doc-1.csv"), "one\r\n");
    EXPECT_EQ(read("doc-2.csv"), "old\n");
    EXPECT_EQ(read("doc-4.csv"), "old\n");  // a failed run removes nothing
    EXPECT_EQ(names(),
              (std::vector<std::string>{"doc-1.csv", "doc-2.csv", "doc-4.csv", "doc.txt"}));
  }
}

TEST_F(TableOutputs, SplitKeepsOwnersModesAndTheRuleForSharedFolders) {
  write("report.txt", tables({"one", "two"}));
  write("report-1.csv", "old\n");
  ASSERT_EQ(::chmod("report-1.csv", 0640), 0);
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
  fs::permissions("shared", fs::perms::all | fs::perms::sticky_bit);
  write("victim.txt", "keep");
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
  int feed[2];
  ASSERT_EQ(::pipe(feed), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(feed[0], 0);
    ::close(feed[0]);
    ::close(feed[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::execl(VEMARU_CSV_PROGRAM, VEMARU_CSV_PROGRAM, "--split", "--from=utf-8", "-", "-o", "doc.csv",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(feed[0]);
  const std::string first = tables({"one"});
  ASSERT_EQ(::write(feed[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  for (int i = 0; i < 1000 && !fs::exists("doc-1.csv"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The second table is under way when the signal comes.
  std::string second = "┌─┐\n";
  for (int i = 0; i < 20000; ++i) second += "│two│\n";
  ASSERT_EQ(::write(feed[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(child, SIGINT);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(feed[1]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(read("doc-1.csv"), "one\r\n");
  EXPECT_EQ(read("doc-2.csv"), "old\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"doc-1.csv", "doc-2.csv"}));
}
#endif

TEST_F(TableOutputs, RefusesWorkbooksOnlyWhenBuiltWithoutLibxlsxwriter) {
  write("doc.txt", "text\n");
  const Outcome o = run({"--to=xlsx", "doc.txt"});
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
      const std::vector<std::string> expected = expected_tables(name);
      const std::vector<Sheet> sheets = read_workbook("out.xlsx");
      ASSERT_EQ(sheets.size(), expected.size());
      for (std::size_t i = 0; i < sheets.size(); ++i) {
        EXPECT_EQ(sheets[i].title, "Table " + std::to_string(i + 1));
        EXPECT_EQ(sheets[i].rows, trimmed(cells_of(expected[i]))) << i;
      }
    }
  }
}

TEST_F(TableOutputs, WorkbookKeepsCellsAsTheirText) {
  if (!xlsx_built_in()) GTEST_SKIP() << "built without libxlsxwriter";
  // Control characters, NUL, text that looks like Excel's escapes, a formula,
  // a number with leading zeros: all text, as the CSV has them.
  write("doc.txt",
        "+-----+-----+-----+-----+\n| a\x01z | c\0d | _x0041_ | =1+1 |\n| 007 | 1e3 |  |  |\n"
        "+-----+-----+-----+-----+\n"s);
  ASSERT_EQ(run({"--tables=any", "--to=xlsx", "doc.txt", "-o", "doc.xlsx"}).status, 0);
  const std::vector<Sheet> sheets = read_workbook("doc.xlsx");
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].rows,
            (std::vector<std::vector<std::string>>{
                {"a\x01z", std::string("c\0d", 3), "_x0041_", "=1+1"}, {"007", "1e3"}}));
  // To standard output as well; a source without tables gets an empty worksheet.
  write("prose.txt", "no table here\n");
  const Outcome o = run({"--to", "xlsx", "prose.txt"});
  ASSERT_EQ(o.status, 0);
  write("stdout.xlsx", o.out);
  const std::vector<Sheet> empty = read_workbook("stdout.xlsx");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].title, "No tables");
  EXPECT_TRUE(empty[0].rows.empty());
}

TEST_F(TableOutputs, WorkbookFailsWithoutAFileOnACellTooLongForExcel) {
  if (!xlsx_built_in()) GTEST_SKIP() << "built without libxlsxwriter";
  write("doc.txt",
        "+---+\n| " + std::string(32767, 'x') + " |\n| " + std::string(32768, 'y') + " |\n+---+\n");
  const Outcome o = run({"--tables=any", "--one-line", "--to=xlsx", "doc.txt", "-o", "doc.xlsx"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "doc.txt: table 1, row 2: column 1 holds 32,768 characters, more than a worksheet cell "
            "holds (32,767)\n");
  EXPECT_FALSE(fs::exists("doc.xlsx"));
}

TEST_F(TableOutputs, RefusesOptionsThatDoNotGoTogether) {
  write("doc.txt", "text\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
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
    if (c.args[1] == "--to=xlsx" && !xlsx_built_in()) continue;  // refused as not built in
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err,
              "vemaru-csv: " + c.message + "\nTry 'vemaru-csv --help' for more information.\n");
  }
}

}  // namespace
}  // namespace vemaru::cli
