/*
 * Checks how the settings record is read from and written to its ini file, and which folder that
 * file belongs in. Loading tests start from a record of known values and mostly compare all of it,
 * so a field changed by mistake shows. Saving tests compare the bytes on disk and the folder's
 * listing, and make single system calls fail through the table behind file_calls(). That table is
 * shared by the whole process, so each replacement has to be undone before the next test. Pipes,
 * fork, folder modes and the environment are tested on POSIX only.
 */
#include "vemaru/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include "vemaru/file_calls.h"
#endif
#include "vemaru/files.h"

namespace vemaru {

// Shows a record in failure messages as the lines of its file would hold it.
void PrintTo(const Settings& s, std::ostream* out) {
  *out << "{ONELINE=" << s.oneLine << " SRCPATH=\"" << s.srcPath << "\" DESTPATH=\"" << s.destPath
       << "\" DELSRC=" << s.delSrc << " BOOTEXCEL=" << s.bootExcel << " EXCELPATH=\"" << s.excelPath
       << "\"}";
}

namespace {

namespace fs = std::filesystem;

// A fresh folder under the test's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    // Counts the folders of this process, so one test can hold several. The process id keeps apart
    // test programs that run at the same time.
    static int made = 0;
    const fs::path path =
        fs::temp_directory_path() /
        ("vemaru-settings-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
    // An earlier process with the same id may have left its folder. It has to go first, because
    // create_directories returns false for a folder that exists and the next line would report
    // that as a failure.
    fs::remove_all(path);
    if (!fs::create_directories(path)) ADD_FAILURE() << "cannot create " << path;
    path_ = path.string();
  }
  // A copy would remove the folder while the other object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    // A test may have taken away the write permission, and without it the files inside cannot be
    // deleted. Errors are ignored here because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  // Joins with a plain slash, so the string can be compared directly with what settings_file
  // returns.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_bytes(const std::string& path, const std::string& bytes) {
  // Binary mode keeps line ends as given. In text mode Windows would put a CR before each LF, and
  // the tests of CR, LF and CR LF would no longer test what they say.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The order is whatever the file system gives, which is enough as long as the tests expect a
// single name.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// The record before each load: every field differs from what a file gives, so
// a field the file leaves alone shows.
const Settings kBefore{.oneLine = 7,
                       .srcPath = "/old/src/",
                       .destPath = "/old/dest/",
                       .delSrc = 5,
                       .bootExcel = 6,
                       .excelPath = "/old/excel/"};

// Builds the full expected record for a file that sets only some keys. The parameter is a plain
// function pointer, so the lambdas in the tables may not capture anything.
Settings before_with(void (*change)(Settings&)) {
  Settings s = kBefore;
  change(s);
  return s;
}

// Loads the bytes over kBefore from a file in a folder of its own, which is gone again when this
// returns.
Settings load(const std::string& bytes) {
  TempFolder folder;
  write_bytes(folder / "vemaru.ini", bytes);
  Settings s = kBefore;
  LoadSettings(s, folder / "vemaru.ini");
  return s;
}

// Names a row of a table of cases after its name field.
template <typename Case>
std::string row_name(const testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

struct FileCase {
  const char* name;
  std::string bytes;
  // The whole record after loading, including the fields that the file does not mention.
  Settings expected;
};

// GoogleTest finds this through the type of the row. Without it a failure would show the row as
// raw bytes.
void PrintTo(const FileCase& row, std::ostream* out) { *out << row.name; }

class LoadSettingsFile : public testing::TestWithParam<FileCase> {};

// Numbers 7, 5 and 6 in a result come from kBefore and mark fields left alone: the row with mixed
// line ends sets ONELINE and the three paths, so it expects delSrc 5 and bootExcel 6. In the last
// row the lone lead byte 83 stands before CR LF. It becomes one replacement character and must not
// swallow the CR, or ONELINE would be lost in the path.
TEST_P(LoadSettingsFile, GivesTheRecord) { EXPECT_EQ(load(GetParam().bytes), GetParam().expected); }

// Code page 932 bytes: デ 83 66, ー 81 5B, タ 83 5E, 表 95 5C (its trail byte is "\").
INSTANTIATE_TEST_SUITE_P(
    Files, LoadSettingsFile,
    testing::Values(
        FileCase{"AllSixKeys",
                 "ONELINE=1\r\nSRCPATH=/s/\r\nDESTPATH=/d/\r\nDELSRC=1\r\nBOOTEXCEL=0\r\n"
                 "EXCELPATH=/e/\r\n",
                 {1, "/s/", "/d/", 1, 0, "/e/"}},
        FileCase{"CommentsBlankLinesAndLinesOfSpacesAreSkipped",
                 "# options\r\n\r\n   \r\n  # indented\r\nONELINE=1\r\n#SRCPATH=/no/\r\n\r\n",
                 before_with([](Settings& s) { s.oneLine = 1; })},
        FileCase{"KeysInAnotherOrder",
                 "EXCELPATH=/e/\r\nBOOTEXCEL=1\r\nDELSRC=0\r\nDESTPATH=/d/\r\nSRCPATH=/s/\r\n"
                 "ONELINE=0\r\n",
                 {0, "/s/", "/d/", 0, 1, "/e/"}},
        FileCase{"SomeKeysOnlyLeaveTheOthers", "DESTPATH=/d/\r\nBOOTEXCEL=1\r\n",
                 before_with([](Settings& s) { s.destPath = "/d/", s.bootExcel = 1; })},
        FileCase{"LastDuplicateWins",
                 "SRCPATH=/first/\r\nDELSRC=1\r\nSRCPATH=/second/\r\nDELSRC=0\r\n",
                 before_with([](Settings& s) { s.srcPath = "/second/", s.delSrc = 0; })},
        FileCase{"SpaceAfterEqualsStaysAndSpacesAtTheEndGo", "SRCPATH= /s/   \r\n",
                 before_with([](Settings& s) { s.srcPath = " /s/"; })},
        FileCase{"SpacesBeforeTheKeyGo", "   DESTPATH=/d/\r\n",
                 before_with([](Settings& s) { s.destPath = "/d/"; })},
        FileCase{"SpaceBeforeEqualsMakesTheKeyUnknown", "SRCPATH =/s/\r\nONELINE =1\r\n", kBefore},
        FileCase{"KeysAreCaseSensitive", "srcpath=/s/\r\nOneLine=1\r\n", kBefore},
        FileCase{"UnknownKeysAreIgnored", "VERSION=2\r\nSRCPATH=/s/\r\nPATH=/x/\r\n",
                 before_with([](Settings& s) { s.srcPath = "/s/"; })},
        FileCase{"LineWithoutEqualsIsIgnored", "SRCPATH\r\nONELINE\r\nDESTPATH=/d/\r\n",
                 before_with([](Settings& s) { s.destPath = "/d/"; })},
        FileCase{"ValueIsEverythingAfterTheFirstEquals", "SRCPATH=/a=b/=\r\n",
                 before_with([](Settings& s) { s.srcPath = "/a=b/="; })},
        FileCase{"EmptyValuesClearPathsAndZeroNumbers", "EXCELPATH=\r\nONELINE=\r\n",
                 before_with([](Settings& s) { s.excelPath = "", s.oneLine = 0; })},
        FileCase{"LfLineEnds", "ONELINE=1\nSRCPATH=/s/\n",
                 before_with([](Settings& s) { s.oneLine = 1, s.srcPath = "/s/"; })},
        FileCase{"CrLineEnds", "ONELINE=1\rSRCPATH=/s/\r",
                 before_with([](Settings& s) { s.oneLine = 1, s.srcPath = "/s/"; })},
        FileCase{"MixedLineEndsAndNoFinalLineEnd",
                 "ONELINE=1\r\nSRCPATH=/s/\nDESTPATH=/d/\rEXCELPATH=/e/",
                 {1, "/s/", "/d/", 5, 6, "/e/"}},
        FileCase{"EmptyFile", "", kBefore},
        FileCase{"Utf8", "SRCPATH=/home/u/\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF/\r\n",
                 before_with([](Settings& s) { s.srcPath = "/home/u/データ/"; })},
        FileCase{"Utf8ByteOrderMarkIsDropped", "\xEF\xBB\xBFSRCPATH=/s/\r\n",
                 before_with([](Settings& s) { s.srcPath = "/s/"; })},
        FileCase{"CodePage932", "SRCPATH=C:\\\x83\x66\x81\x5B\x83\x5E\\\r\nONELINE=1\r\n",
                 before_with([](Settings& s) { s.srcPath = "C:\\データ\\", s.oneLine = 1; })},
        FileCase{"CodePage932TrailByte5CIsHalfAKanji",
                 "DESTPATH=/\x95\x5C/\r\nEXCELPATH=C:\\\x95\x5C\\\r\n",
                 before_with([](Settings& s) { s.destPath = "/表/", s.excelPath = "C:\\表\\"; })},
        FileCase{"CodePage932UndefinedPairBecomesOneReplacementCharacter",
                 "SRCPATH=/a\x85\x40z/\r\nONELINE=1\r\n",
                 before_with([](Settings& s) { s.srcPath = "/a\uFFFDz/", s.oneLine = 1; })},
        FileCase{"CodePage932LeadByteAtLineEndKeepsTheLineEnd",
                 "SRCPATH=/\x83\x5E\x83\r\nONELINE=1\r\n",
                 before_with([](Settings& s) { s.srcPath = "/タ\uFFFD", s.oneLine = 1; })}),
    row_name<FileCase>);

// A text put after ONELINE= and the number it should give. The field has 16 bits, so the edges are
// -32768 and 32767.
struct NumberCase {
  const char* name;
  const char* value;
  std::optional<std::int16_t> expected;  // nothing: the field keeps its value
};

void PrintTo(const NumberCase& row, std::ostream* out) { *out << row.name; }

class LoadSettingsNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(LoadSettingsNumber, IsReadFromTheStartOfTheValue) {
  const NumberCase& c = GetParam();
  const Settings s = load(std::string("ONELINE=") + c.value + "\r\n");
  // For the rows that expect nothing, value_or gives the 7 of kBefore: a number out of range is
  // neither clamped nor set to 0.
  EXPECT_EQ(s.oneLine, c.expected.value_or(kBefore.oneLine));
}

// Halves go to the even neighbour: 1.5 and 2.5 both give 2, while 2.5001 gives 3. The range is
// checked after rounding, so -32768.5 becomes -32768 and fits, but 32767.5 becomes 32768 and is
// refused. Reading stops at the first character that does not belong: 12ab gives 12 and 1e3 gives
// 1. Text without a leading number gives 0, unlike a number out of range, which leaves the field
// alone.
INSTANTIATE_TEST_SUITE_P(
    Numbers, LoadSettingsNumber,
    testing::Values(NumberCase{"Two", "2", 2}, NumberCase{"LeadingSpaces", "  1", 1},
                    NumberCase{"NegativeNumber", "-3", -3}, NumberCase{"PlusSign", "+4", 4},
                    NumberCase{"LeadingZeros", "007", 7}, NumberCase{"OneAndAHalfToTwo", "1.5", 2},
                    NumberCase{"TwoAndAHalfToTwo", "2.5", 2},
                    NumberCase{"MinusHalfToZero", "-0.5", 0},
                    NumberCase{"MinusOneAndAHalfToMinusTwo", "-1.5", -2},
                    NumberCase{"HalfWithTrailingZerosToEven", "2.500", 2},
                    NumberCase{"JustOverHalfUp", "2.5001", 3},
                    NumberCase{"BelowHalfDown", "3.49", 3}, NumberCase{"FractionOnly", ".6", 1},
                    NumberCase{"DigitsThenLetters", "12ab", 12},
                    NumberCase{"DigitsThenSpace", "1 2", 1}, NumberCase{"NoExponent", "1e3", 1},
                    NumberCase{"NoHex", "0x10", 0}, NumberCase{"Letters", "abc", 0},
                    NumberCase{"SignAlone", "-", 0}, NumberCase{"SpaceAfterSign", "- 3", 0},
                    NumberCase{"DotAlone", ".", 0}, NumberCase{"Largest", "32767", 32767},
                    NumberCase{"Smallest", "-32768", -32768},
                    NumberCase{"SmallestAfterRounding", "-32768.5", -32768},
                    NumberCase{"TooLarge", "99999", std::nullopt},
                    NumberCase{"OneTooLarge", "32768", std::nullopt},
                    NumberCase{"TooLargeAfterRounding", "32767.5", std::nullopt},
                    NumberCase{"OneTooSmall", "-32769", std::nullopt},
                    NumberCase{"ManyDigits", "123456789012345678901234567890", std::nullopt}),
    row_name<NumberCase>);

TEST(LoadSettings, ReadsNumbersIntoEachOfTheThreeFlags) {
  // The space and the fraction show that DELSRC and BOOTEXCEL are read by the same rules as
  // ONELINE.
  EXPECT_EQ(load("ONELINE=2\r\nDELSRC= 1\r\nBOOTEXCEL=1.5\r\n"),
            before_with([](Settings& s) { s.oneLine = 2, s.delSrc = 1, s.bootExcel = 2; }));
}

TEST(LoadSettings, MissingFileLeavesTheRecordAsItWas) {
  TempFolder folder;
  Settings s = kBefore;
  LoadSettings(s, folder / "missing.ini");
  EXPECT_EQ(s, kBefore);
}

TEST(LoadSettings, FolderInPlaceOfTheFileLeavesTheRecordAsItWas) {
  TempFolder folder;
  Settings s = kBefore;
  // POSIX lets a folder be opened for reading and fails only when it is read, so this can take
  // another way through the code than a missing file.
  LoadSettings(s, folder.path());
  EXPECT_EQ(s, kBefore);
}

// A file that is no settings file is not read: a pipe that no one writes
// (which would hold the program before its window shows), a device that never
// ends, a file of a gigabyte. The record keeps what it had, and saving works.
TEST(LoadSettings, ReadsOnlyASmallFile) {
  // The second size is the smallest one over the limit: 64 KiB is 65,536 bytes, so 65,537 must be
  // refused.
  for (const std::uint64_t size : {std::uint64_t{1} << 30, std::uint64_t{64 * 1024 + 1}}) {
    TempFolder folder;
    const std::string file = folder / "vemaru.ini";
    write_bytes(file, "ONELINE=1\r\n");
    // The file grows by zero bytes, which many file systems do not store, so the gigabyte costs
    // little. Its valid first line stays in front, and must not reach the record either.
    fs::resize_file(file, size);
    Settings s = kBefore;
    LoadSettings(s, file);
    EXPECT_EQ(s, kBefore) << size;
    // A file refused for loading must still be replaceable, or the user could not get back to
    // working settings.
    EXPECT_EQ(SaveSettings(kBefore, file), std::nullopt) << size;
    // Starts from the defaults, so the values of kBefore can only have come from the file.
    Settings saved;
    LoadSettings(saved, file);
    EXPECT_EQ(saved, kBefore) << size;
  }
  // 64 KiB itself is still read.
  TempFolder folder;
  const std::string file = folder / "vemaru.ini";
  const std::string text = "ONELINE=1\r\n#";
  // The text has 12 bytes, so 65,524 times x fill the comment line up to exactly 65,536.
  write_bytes(file, text + std::string(64 * 1024 - text.size(), 'x'));
  Settings s;
  LoadSettings(s, file);
  EXPECT_EQ(s.oneLine, 1);
}

#ifndef _WIN32
TEST(LoadSettings, ReadsOnlyARegularFile) {
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
  };
  // Opening a pipe for reading blocks until someone opens it for writing, and /dev/zero never
  // reports an end. The link shows that the kind of file behind it counts, not the link itself.
  for (const Case& c : std::vector<Case>{
           {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
           {"link_to_dev_zero",
            [](const std::string& path) { fs::create_symlink("/dev/zero", path); }},
       }) {
    TempFolder folder;
    const std::string file = folder / "vemaru.ini";
    c.make(file);
    // In a child, so that a read that never returns fails the test instead of hanging it.
    const pid_t child = ::fork();
    // The child answers only through its exit status. It leaves by _exit, which runs no
    // destructors, so it does not remove the folder that the parent goes on using.
    if (child == 0) {
      Settings s = kBefore;
      LoadSettings(s, file);
      ::_exit(s == kBefore ? 0 : 1);
    }
    int status = -1;
    // With WNOHANG waitpid returns 0 while the child still runs, so this looks 500 times, 10 ms
    // apart.
    for (int waited = 0; waited < 500 && ::waitpid(child, &status, WNOHANG) == 0; ++waited)
      ::usleep(10000);
    // While the child runs, waitpid leaves status at -1, whose low bits do not mean a normal exit,
    // so a child that hangs ends up in this branch.
    if (!WIFEXITED(status)) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << c.name << ": still reading after 5 s";
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name << ": the record changed";
    // The save has to put a regular file in the place of the pipe or the link, since the load that
    // follows accepts nothing else.
    EXPECT_EQ(SaveSettings(kBefore, file), std::nullopt) << c.name;
    Settings saved;
    LoadSettings(saved, file);
    EXPECT_EQ(saved, kBefore) << c.name;
  }
}

// Puts the system calls back as they were when it was made.
class RestoredCalls {
 public:
  // file_calls() gives access to the table itself, and this keeps a copy of it. The destructor
  // writes the copy back even when an assertion leaves the test early, so no replaced call reaches
  // a later test.
  RestoredCalls() : saved_(file_calls()) {}
  RestoredCalls(const RestoredCalls&) = delete;
  RestoredCalls& operator=(const RestoredCalls&) = delete;
  ~RestoredCalls() { file_calls() = saved_; }

 private:
  FileCalls saved_;
};

TEST(LoadSettings, ReadErrorPartWayLeavesTheRecordAsItWas) {
  TempFolder folder;
  write_bytes(folder / "vemaru.ini",
              "ONELINE=1\r\n" + std::string(10000, '#') + "\r\nDELSRC=1\r\n");
  // A static can be used in the lambda below without a capture. It is set to 0 on its own line
  // because its initialisation happens once, while the test may be repeated in one process.
  static int reads;
  reads = 0;
  Settings s = kBefore;
  {
    RestoredCalls restored;
    // The first call returns at most 16 bytes, ONELINE=1 with its CR LF and five # signs, and the
    // next one fails. A complete and valid line has been read by then, and still must not change
    // the record.
    file_calls().read = [](int fd, void* buffer, std::size_t size) -> ssize_t {
      if (reads++ == 0) return ::read(fd, buffer, size < 16 ? size : 16);
      errno = EIO;
      return -1;
    };
    LoadSettings(s, folder / "vemaru.ini");
  }
  // Proves that the failing call was reached. Without it, an unchanged record would say nothing
  // about read errors.
  EXPECT_GT(reads, 1);
  EXPECT_EQ(s, kBefore);
}
#endif

// Holds what a round trip could lose: a space at the start of a path, an empty path, a negative
// number, the largest 16-bit number, and a kanji whose last byte in code page 932 is a backslash.
const Settings kSample{.oneLine = 1,
                       .srcPath = " /home/u/データ/",
                       .destPath = "",
                       .delSrc = -12,
                       .bootExcel = 32767,
                       .excelPath = "C:\\Program Files\\表\\"};

// kSample as the system's code page writes it: UTF-8, and code page 932 on Windows.
#ifdef _WIN32
const std::string kSampleBytes =
    "ONELINE=1\r\n"
    "SRCPATH= /home/u/\x83\x66\x81\x5B\x83\x5E/\r\n"
    "DESTPATH=\r\n"
    "DELSRC=-12\r\n"
    "BOOTEXCEL=32767\r\n"
    "EXCELPATH=C:\\Program Files\\\x95\x5C\\\r\n";
#else
// The empty DESTPATH still gets its line. Leaving it out would let a later load keep an old path
// in the record.
const std::string kSampleBytes =
    "ONELINE=1\r\n"
    "SRCPATH= /home/u/\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF/\r\n"
    "DESTPATH=\r\n"
    "DELSRC=-12\r\n"
    "BOOTEXCEL=32767\r\n"
    "EXCELPATH=C:\\Program Files\\\xE8\xA1\xA8\\\r\n";
#endif

TEST(SaveSettings, WritesTheSixLinesInOrderWithCrLf) {
  TempFolder folder;
  EXPECT_EQ(SaveSettings(kSample, folder / "vemaru.ini"), std::nullopt);
  EXPECT_EQ(read_bytes(folder / "vemaru.ini"), kSampleBytes);
  // One name in the folder means that the save left no temporary file.
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"vemaru.ini"});
}

TEST(SaveSettings, DropsCommentsAndUnknownKeysOfTheFileItReplaces) {
  TempFolder folder;
  const std::string file = folder / "vemaru.ini";
  // This file has its keys in another order and its text in code page 932, but gives the same six
  // values as kSample. The save must therefore write exactly kSampleBytes, in the fixed order and
  // the system's encoding.
  write_bytes(file,
              "# written by hand\r\nEXCELPATH=C:\\Program Files\\\x95\x5C\\\r\nVERSION=3\r\n\r\n"
              "ONELINE=1\r\nDESTPATH=\r\nDELSRC=-12\r\nBOOTEXCEL=32767\r\n"
              "SRCPATH= /home/u/\x83\x66\x81\x5B\x83\x5E/\r\n");
  Settings s;
  LoadSettings(s, file);
  EXPECT_EQ(SaveSettings(s, file), std::nullopt);
  EXPECT_EQ(read_bytes(file), kSampleBytes);
}

TEST(SaveSettings, LoadGivesBackWhatWasSaved) {
  TempFolder folder;
  ASSERT_EQ(SaveSettings(kSample, folder / "vemaru.ini"), std::nullopt);
  // Starting from kBefore makes the empty path count: DESTPATH has to clear /old/dest/, not just
  // leave a blank field blank.
  Settings s = kBefore;
  LoadSettings(s, folder / "vemaru.ini");
  EXPECT_EQ(s, kSample);
}

TEST(SaveSettings, CreatesTheMissingFolders) {
  TempFolder folder;
  // Neither a nor a/b exists, so more than one level has to be made.
  EXPECT_EQ(SaveSettings(kSample, folder / "a/b/vemaru.ini"), std::nullopt);
  EXPECT_EQ(read_bytes(folder / "a/b/vemaru.ini"), kSampleBytes);
}

// The configuration folder, its mode and the errors come through POSIX.
#ifndef _WIN32
TEST(SaveSettings, CreatesTheMissingConfigurationFolder) {
  TempFolder folder;
  // The program folder does not exist, so the choice falls on the configuration folder, which is
  // not there yet either.
  const std::string file =
      settings_file(folder / "no-program-here", (folder / "config").c_str(), "/");
  ASSERT_EQ(file, folder / "config/vemaru/vemaru.ini");
  EXPECT_EQ(SaveSettings(kSample, file), std::nullopt);
  EXPECT_EQ(read_bytes(file), kSampleBytes);
  struct stat st {};
  ASSERT_EQ(::stat((folder / "config/vemaru").c_str(), &st), 0);
  // Only the owner may enter the new folder. The mask removes the bits of st_mode that tell the
  // kind of file.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SaveSettings, NamesTheFolderItCannotCreate) {
  TempFolder folder;
  // A regular file blocks the way, so creating config/vemaru fails. The message must name that
  // folder and not the settings file.
  write_bytes(folder / "config", "a file, not a folder");
  EXPECT_EQ(SaveSettings(kSample, folder / "config/vemaru/vemaru.ini"),
            "cannot create the folder '" + (folder / "config/vemaru") + "': Not a directory");
}

struct FailedCall {
  const char* name;
  void (*fail)(FileCalls&);  // makes one call fail
  const char* message;       // before the quoted path
  const char* reason;        // after it
};

void PrintTo(const FailedCall& row, std::ostream* out) { *out << row.name; }

class SaveSettingsFailure : public testing::TestWithParam<FailedCall> {};

// A failed write, flush or rename reports the path and the reason, and keeps
// the old file whole.
TEST_P(SaveSettingsFailure, KeepsTheOldFile) {
  TempFolder folder;
  const std::string file = folder / "vemaru.ini";
  write_bytes(file, "ONELINE=1\r\n");
  std::optional<std::string> error;
  {
    // The block ends before the checks, so only the save runs with the failing call, and the old
    // file is read back with the real ones.
    RestoredCalls restored;
    GetParam().fail(file_calls());
    error = SaveSettings(kSample, file);
  }
  // Whichever call fails, the message quotes the path the caller gave and no temporary name.
  EXPECT_EQ(error, std::string(GetParam().message) + " '" + file + "': " + GetParam().reason);
  EXPECT_EQ(read_bytes(file), "ONELINE=1\r\n");
  // A failed save has to clear away its temporary file too.
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"vemaru.ini"});
}

// Acts like a full disk. The save takes its reason from errno, so a replaced call has to set it
// before it returns -1.
void fail_write(FileCalls& calls) {
  calls.write = [](int, const void*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
}

// Here the writing works and only the flush fails. The save must look at this result before it
// renames, or the old file would be replaced by one that may not be on the disk.
void fail_fsync(FileCalls& calls) {
  calls.fsync = [](int) {
    errno = EIO;
    return -1;
  };
}

// Fails at the last step, with the new file already complete, so the message speaks of replacing
// and not of writing.
void fail_rename(FileCalls& calls) {
  calls.rename = [](const char*, const char*) {
    errno = EACCES;
    return -1;
  };
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SaveSettingsFailure,
    testing::Values(FailedCall{"FullDisk", fail_write, "cannot write", "No space left on device"},
                    FailedCall{"FlushToDisk", fail_fsync, "cannot write", "Input/output error"},
                    FailedCall{"Rename", fail_rename, "cannot replace", "Permission denied"}),
    row_name<FailedCall>);

TEST(settings_file, IsBesideTheProgramInAWritableFolder) {
  TempFolder folder;
  // The folder can be written, so it wins over both other places, although no settings file is
  // there yet.
  EXPECT_EQ(settings_file(folder.path(), "/xdg", "/home/u"), folder / "vemaru.ini");
  // A slash at the end of the program folder must not be doubled in the result.
  EXPECT_EQ(settings_file(folder.path() + "/", "/xdg", "/home/u"), folder / "vemaru.ini");
}

// chmod does not stop root, so these two run for other users only.
TEST(settings_file, IsBesideTheProgramInAReadOnlyFolderOnlyWhenTheFileIsThere) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempFolder folder;
  // Mode 0555 lets files be read but not created. With no settings file in the folder, the choice
  // moves on to the configuration folder.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
  EXPECT_EQ(settings_file(folder.path(), "/xdg", "/home/u"), "/xdg/vemaru/vemaru.ini");
  // Writable for a moment, to put the file there. It may be empty, since its presence decides and
  // not its content.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  write_bytes(folder / "vemaru.ini", "");
  ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
  EXPECT_EQ(settings_file(folder.path(), "/xdg", "/home/u"), folder / "vemaru.ini");
}

TEST(settings_file, IsInTheConfigurationFolderWhenTheProgramFolderIsNoFolder) {
  TempFolder folder;
  write_bytes(folder / "program", "");
  EXPECT_EQ(settings_file(folder / "missing", "/xdg", "/home/u"), "/xdg/vemaru/vemaru.ini");
  EXPECT_EQ(settings_file(folder / "program", "/xdg", "/home/u"), "/xdg/vemaru/vemaru.ini");
}

struct LocationCase {
  const char* name;
  // Null stands for a variable that is not set, here and in the next field.
  const char* xdg_config_home;
  const char* home;
  const char* expected;
};

void PrintTo(const LocationCase& row, std::ostream* out) { *out << row.name; }

class SettingsFileLocation : public testing::TestWithParam<LocationCase> {};

TEST_P(SettingsFileLocation, FollowsTheEnvironment) {
  const LocationCase& c = GetParam();
  // The program folder does not exist, so the two variables decide. When neither gives a place,
  // the answer is the program folder after all.
  EXPECT_EQ(settings_file("/nonexistent/vemaru/program", c.xdg_config_home, c.home), c.expected);
}

// An absolute XDG_CONFIG_HOME comes first, then .config in the home folder, then the program
// folder. An empty or relative value is passed over like an unset one, and a slash at the end is
// not doubled: /home/u/ gives /home/u/.config.
INSTANTIATE_TEST_SUITE_P(
    Environment, SettingsFileLocation,
    testing::Values(
        LocationCase{"XdgConfigHome", "/xdg", "/home/u", "/xdg/vemaru/vemaru.ini"},
        LocationCase{"XdgConfigHomeWithSlash", "/xdg/", "/home/u", "/xdg/vemaru/vemaru.ini"},
        LocationCase{"XdgConfigHomeUnset", nullptr, "/home/u", "/home/u/.config/vemaru/vemaru.ini"},
        LocationCase{"XdgConfigHomeEmpty", "", "/home/u", "/home/u/.config/vemaru/vemaru.ini"},
        LocationCase{"XdgConfigHomeRelativeIsIgnored", "xdg", "/home/u/",
                     "/home/u/.config/vemaru/vemaru.ini"},
        LocationCase{"NoHomeAtAll", nullptr, nullptr, "/nonexistent/vemaru/program/vemaru.ini"}),
    row_name<LocationCase>);

TEST(settings_file, ReadsXdgConfigHomeFromTheEnvironment) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied into a string because setenv may change the storage that getenv points to. The optional
  // keeps an unset variable apart from an empty one, so each is put back as it was.
  const std::optional<std::string> restore =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", "/from/environment", 1);
  // Given the program folder alone, settings_file looks up the variable itself.
  const std::string file = settings_file("/nonexistent/vemaru/program");
  if (restore)
    ::setenv("XDG_CONFIG_HOME", restore->c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(file, "/from/environment/vemaru/vemaru.ini");
}

#endif

}  // namespace
}  // namespace vemaru
