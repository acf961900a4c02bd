// vemaru-csv on Windows: the same bytes, messages and exit statuses as on
// POSIX, also for Japanese file names and for outputs that are sources under
// another spelling.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_folder.h"
#include "file_bytes.h"

namespace vemaru::cli {
namespace {

namespace fs = std::filesystem;
using testing::read;
using testing::write;

// Code page 932: ┌ │表│ └.
const std::string kSource = "\x84\xA1\r\n\x84\xA0\x95\x5C\x84\xA0\r\n\x84\xA4\r\n";
// The cell is one character of two bytes, and the second, 0x5C, is a backslash in ASCII. Code that
// looked at single bytes would take it for an escape or a path separator, so this sample also
// shows that the pair stays together.
const std::string kCsv = "\x95\x5C\r\n";

// Goes through std::u8string because Windows reads a plain char string given to fs::path in the
// process's narrow code page, which would garble these names.
fs::path path_of(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

class CliWindows : public CliFolder {
 protected:
  CliWindows() : CliFolder("vemaru-cli-windows-") {}
};

TEST_F(CliWindows, ConvertsToStandardOutputOrAFileByteForByte) {
  write("doc.txt", kSource);
  EXPECT_EQ(run({"doc.txt"}).out, kCsv);
  const Outcome o = run({"doc.txt", "-o", "out.csv"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(read("out.csv"), kCsv);
  EXPECT_EQ(run({"--to=utf-8", "doc.txt"}).out, "表\r\n");
  // The sample document gives its CSV exactly, with CR LF and nothing added.
  const std::string sample = std::string(VEMARU_TEST_DATA) + "/sample.txt";
  // Compares inside EXPECT_TRUE, so that a mismatch does not print both texts in full.
  EXPECT_TRUE(run({sample}).out == read(std::string(VEMARU_TEST_DATA) + "/sample.csv"));
}

TEST_F(CliWindows, NamesOutputsAfterJapaneseSources) {
  write(path_of("表 1.txt"), kSource);
  write(path_of("見積.txt"), kSource);
  fs::create_directory(path_of("出力"));
  const Outcome o = run({"-d", "出力", "表 1.txt", "見積.txt"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(read(path_of("出力\\表 1.csv")), kCsv);
  EXPECT_EQ(read(path_of("出力\\見積.csv")), kCsv);
}

TEST_F(CliWindows, ExpandsThePatternsThatTheShellLeavesToIt) {
  write("b.txt", kSource);
  write("a.txt", kSource);
  // c.csv holds a table that would convert, so it is the pattern alone that keeps out\c.csv from
  // being written.
  write("c.csv", kSource);
  fs::create_directory("out");
  const Outcome o = run({"-d", "out", "*.txt"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(read("out\\a.csv"), kCsv);
  EXPECT_EQ(read("out\\b.csv"), kCsv);
  EXPECT_FALSE(fs::exists("out\\c.csv"));
}

TEST_F(CliWindows, RefusesAnOutputThatIsASourceUnderAnotherSpelling) {
  write("doc.txt", kSource);
  // A hard link is a second name of the same file. No comparison of spellings, with or without
  // case, can tell that hard.csv is doc.txt; it takes the identity of the file itself.
  ASSERT_TRUE(::CreateHardLinkW(L"hard.csv", L"doc.txt", nullptr));
  for (const std::string output : {"doc.txt", "DOC.TXT", ".\\doc.txt", "hard.csv"}) {
    const Outcome o = run({"doc.txt", "-o", output});
    EXPECT_EQ(o.status, 1) << output;
    EXPECT_EQ(o.err, "doc.txt: will not write '" + output + "': it is a source\n");
  }
  // Read once after the loop: damage by one of the four runs would still show here.
  EXPECT_EQ(read("doc.txt"), kSource);
}

TEST_F(CliWindows, ExitsAsOnEveryPlatform) {
  write("doc.txt", kSource);
  // The literal is split after \xA0 because a hex escape takes in the hex digits that follow, and
  // the cell's letter a is one.
  write("broken.txt",
        "\x84\xA1\r\n\x84\xA0"
        "a\r\n\x84\xA4\r\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // The statuses are 0 for a conversion done, 1 for a source or output that fails, and 2 for a
  // command line that is refused.
  for (const Case& c : std::vector<Case>{
           {{"doc.txt", "-o", "x.csv"}, 0, ""},
           {{"missing.txt"}, 1, "missing.txt: cannot open: No such file or directory\n"},
           {{"broken.txt"},
            1,
            "broken.txt:3: a row has fewer than two vertical bars; the conversion stopped at this "
            "line\n"},
           {{"doc.txt", "-o", "nowhere\\x.csv"},
            1,
            "doc.txt: cannot create 'nowhere\\x.csv': No such file or directory\n"},
           {{"--frobnicate"},
            2,
            "vemaru-csv: unknown option --frobnicate\nTry 'vemaru-csv --help' for more "
            "information.\n"},
       }) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status) << c.args[0];
    EXPECT_EQ(o.err, c.err) << c.args[0];
  }
}

}  // namespace
}  // namespace vemaru::cli
