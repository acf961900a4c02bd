// The platform on Windows: what POSIX tests show with fork, links and modes,
// shown with Windows' own means. Paths with Japanese names go through the
// wide API.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "file_bytes.h"
#include "vemaru/files.h"
#include "vemaru/folders.h"
#include "vemaru/services.h"

namespace vemaru {
namespace {

namespace fs = std::filesystem;
using testing::read;
using testing::write;

// UTF-8 paths as std::filesystem takes them on Windows.
fs::path path_of(const std::string& utf8) {
  // The char8_t type marks the text as UTF-8, whatever encoding the library takes plain char
  // strings to have.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}
// The way back from path_of, again through char8_t, so a name such as 表 survives both directions.
// The bytes are copied because a std::u8string does not convert to a std::string.
std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Gives each test an empty folder of its own, and the paths in it as UTF-8 strings, which is what
// the functions under test take. The process id and the test's name in the folder's name keep
// apart tests that run at the same time.
class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vemaru-windows-" + std::to_string(::GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code remove_all reports failure without throwing, so a file that a failed test
    // left open does not add an exception in the teardown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Expected messages are built from this same string, so a path has to be quoted in an error
  // exactly as it was passed in.
  std::string at(const std::string& name) const { return utf8_of(dir_) + "\\" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_))
      found.push_back(utf8_of(entry.path().filename()));
    // A directory iterator promises no order. The list holds whatever is in the folder, so a
    // forgotten temporary file makes a comparison fail.
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path dir_;
};

TEST_F(WindowsFiles, AFileHasItsNameOnlyOnceCompleteAndReplacesWhole) {
  for (const std::string name : {"out.csv", "表 1.csv"}) {
    const std::string target = at(name);
    {
      AtomicFile file(target);
      file.write("a,b\r\n");
      // Nothing may stand under the target's name before the commit, not even an empty file.
      EXPECT_FALSE(fs::exists(path_of(target))) << name;
      file.commit();
    }
    EXPECT_EQ(read(path_of(target)), "a,b\r\n");
    AtomicFile again(target);
    again.write("new\n");
    EXPECT_EQ(read(path_of(target)), "a,b\r\n")
        << "the old file stays until the new one is complete";
    again.commit();
    // Bytes as they are: no LF becomes CR LF.
    EXPECT_EQ(read(path_of(target)), "new\n");
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"out.csv", "表 1.csv"}));
}

TEST_F(WindowsFiles, AnAbandonedFileLeavesNothingBehind) {
  write(path_of(at("old.csv")), "old");
  for (const std::string name : {"new.csv", "old.csv"}) {
    // Each pass ends without a commit, so the destructor has to drop the partial data, for a new
    // target as well as for one that exists.
    AtomicFile file(at(name));
    file.write("partial");
  }
  EXPECT_EQ(names(), std::vector<std::string>{"old.csv"});
  EXPECT_EQ(read(path_of(at("old.csv"))), "old");
}

TEST_F(WindowsFiles, ARefusedOrReadOnlyTargetStaysAsItWas) {
  // A hard link to a source, made while the output was written.
  const std::string source = at("source.txt");
  write(path_of(source), "source");
  AtomicFile file(at("out.csv"));
  file.write("csv");
  ASSERT_TRUE(::CreateHardLinkW(path_of(at("out.csv")).c_str(), path_of(source).c_str(), nullptr));
  // Both names now lead to one file, so the id taken through source.txt is also the id of out.csv.
  const FileId kept = *file_id(source);
  // The predicate gets the id of the file that stands at the target's name. It equals kept, so the
  // answer is true, and the commit is refused with a false result instead of an exception.
  EXPECT_FALSE(file.commit_unless([&](const FileId& id) { return id == kept; }));
  EXPECT_EQ(read(path_of(source)), "source");
  // The AtomicFile is still alive here, so the refusal itself must have removed the temporary
  // file, without waiting for the destructor.
  EXPECT_EQ(names(), (std::vector<std::string>{"out.csv", "source.txt"}));

  write(path_of(at("locked.csv")), "old");
  // Windows does not delete a file with this attribute, so it is taken off again below, before the
  // teardown.
  ASSERT_TRUE(::SetFileAttributesW(path_of(at("locked.csv")).c_str(), FILE_ATTRIBUTE_READONLY));
  try {
    // The constructor has to throw, so a caller learns of the read-only target before writing a
    // single byte.
    AtomicFile locked(at("locked.csv"));
    ADD_FAILURE() << "a read-only file was opened for replacing";
  } catch (const FileError& e) {
    // The reason is worded as on POSIX, though the failure comes from Windows.
    EXPECT_EQ(std::string(e.what()),
              "cannot replace '" + at("locked.csv") + "': Permission denied");
  }
  ::SetFileAttributesW(path_of(at("locked.csv")).c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(read(path_of(at("locked.csv"))), "old");
}

TEST_F(WindowsFiles, AReplaceWaitsOutAMomentaryHoldOnItsTargetAndFailsWholeOnALastingOne) {
  // A virus scanner or an indexer opens a file for a moment without
  // FILE_SHARE_DELETE, which keeps it from being replaced: the commit waits
  // it out. A hold that lasts makes it fail, the old file as it was and no
  // temporary file left.
  const std::string target = at("out.csv");
  write(path_of(target), "old");
  const auto hold = [&] {
    return ::CreateFileW(path_of(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  {
    AtomicFile file(target);
    file.write("new");
    const HANDLE held = hold();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The handle is closed from another thread because this one is busy in commit, which therefore
    // has to keep trying for more than 300 ms.
    std::thread release([held] {
      ::Sleep(300);
      ::CloseHandle(held);
    });
    // An exception that left the block here would destroy a thread not yet joined, which ends the
    // whole program. It is recorded instead, and the join follows.
    try {
      file.commit();
    } catch (const FileError& e) {
      ADD_FAILURE() << e.what();
    }
    release.join();
  }
  EXPECT_EQ(read(path_of(target)), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});

  // This handle stays open until after the block, so both the failing commit and the destructor of
  // the AtomicFile run while the target is held.
  const HANDLE held = hold();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  {
    AtomicFile file(target);
    file.write("newer");
    try {
      file.commit();
      ADD_FAILURE() << "replaced a file held open without FILE_SHARE_DELETE";
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot replace '" + target + "': Permission denied");
    }
  }
  ::CloseHandle(held);
  EXPECT_EQ(read(path_of(target)), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});
}

TEST_F(WindowsFiles, NamesTheSameFileThroughHardLinksAndOtherSpellings) {
  write(path_of(at("a.txt")), "a");
  ASSERT_TRUE(
      ::CreateHardLinkW(path_of(at("hard.txt")).c_str(), path_of(at("a.txt")).c_str(), nullptr));
  EXPECT_TRUE(same_file(at("a.txt"), at("hard.txt")));
  // A forward slash, a dot segment and capitals spell the same path, which a comparison of strings
  // would miss.
  EXPECT_TRUE(same_file(at("a.txt"), utf8_of(dir_) + "/./A.TXT"));
  // The content equals that of a.txt, so files must be told apart by identity and not by their
  // bytes.
  write(path_of(at("b.txt")), "a");
  EXPECT_FALSE(same_file(at("a.txt"), at("b.txt")));
  EXPECT_FALSE(same_file(at("a.txt"), at("missing.txt")));
}

TEST_F(WindowsFiles, ReadsSourcesAtOffsetsAndStreams) {
  std::string bytes;
  // Gives 588,890 bytes, far more than the 16-byte buffer below, so the stream is read in many
  // pieces.
  for (int i = 0; i < 100000; ++i) bytes += std::to_string(i) + "\n";
  write(path_of(at("表.txt")), bytes);
  OpenedSource opened = open_source(at("表.txt"));
  // A regular file has to offer reads at an offset as well as a stream. The cast gives null for a
  // source that cannot.
  auto* file = dynamic_cast<PositionalSource*>(opened.source.get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size(), bytes.size());
  char buffer[16];
  // The numbers 0 to 4 take two bytes each, so offset 10 is the digit 5 and the five bytes are 5,
  // LF, 6, LF, 7.
  ASSERT_EQ(file->read_at(buffer, 5, 10), 5u);
  EXPECT_EQ(std::string(buffer, 5), bytes.substr(10, 5));
  std::string all;
  // The stream must still begin at byte 0, so the read_at before it may not have moved its
  // position. A result of 0 marks the end.
  for (std::size_t n; (n = file->read(buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  // EXPECT_EQ would print both strings on failure, more than a megabyte of text.
  EXPECT_TRUE(all == bytes);
  try {
    open_source(at("missing.txt"));
    ADD_FAILURE();
  } catch (const FileError& e) {
    EXPECT_EQ(e.reason(), "No such file or directory");
  }
}

TEST(WindowsLaunch, QuotesEachArgumentSoThatTheProgramGetsItWhole) {
  const std::vector<std::string> arguments = {"C:\\Documents and Settings\\表 1.csv",
                                              "a\"b",
                                              "trailing\\",
                                              "sp ace\\",
                                              "\\\\server\\share\\x.csv",
                                              "a;b&c^d%PATH%e",
                                              "",
                                              "\\\"",
                                              "plain"};
  const std::string line = command_line("C:\\Program Files\\Excel\\excel.exe", arguments);
  int count = 0;
  // The system's own parser takes the line apart, so the test fixes what a program receives and
  // not how the quoting looks. path_of serves only to turn the UTF-8 line into wide characters.
  wchar_t** parsed = ::CommandLineToArgvW(path_of(line).c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  // The program's name comes first, hence one more. A wrong count stops the test before the loop
  // could index past the end.
  ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1) << line;
  EXPECT_EQ(utf8_of(fs::path(parsed[0])), "C:\\Program Files\\Excel\\excel.exe");
  for (std::size_t i = 0; i < arguments.size(); ++i)
    EXPECT_EQ(utf8_of(fs::path(parsed[i + 1])), arguments[i]) << line;
  ::LocalFree(parsed);
}

class WindowsServices : public WindowsFiles {
 protected:
  // The services without a toolkit: a message box is not wanted here.
  struct Services final : SystemServices {
    MessageAnswer message_box(const std::string&, MessageStyle, const std::string&) override {
      ADD_FAILURE() << "no message box was asked for";
      return MessageAnswer::ok;
    }
  };
};

TEST_F(WindowsServices, FindsTheFirstFileOfAPatternAndTheFolders) {
  Services services;
  write(path_of(at("b.txt")), "");
  write(path_of(at("a.txt")), "");
  write(path_of(at("a.txtx")), "");
  fs::create_directory(path_of(at("c.txt")));
  EXPECT_EQ(services.find_file(at("*.txt")), std::optional<std::string>("a.txt"));
  EXPECT_EQ(services.find_file(at("b.txt")), std::optional<std::string>("b.txt"));
  EXPECT_EQ(services.find_file(at("c.txt")), std::nullopt) << "a folder is no file";
  EXPECT_EQ(services.find_file(at("*.csv")), std::nullopt);
  const std::string folder = services.program_folder();
  EXPECT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), '\\');
  EXPECT_NE(services.current_directory().back(), '\\');
  EXPECT_EQ(services.delete_file(at("b.txt")), std::nullopt);
  EXPECT_EQ(services.delete_file(at("b.txt")),
            std::optional<std::string>("No such file or directory"));
  // _pgmptr is the C runtime's path of the running program. Only its file name is used, so the
  // check also depends on a correct folder.
  EXPECT_TRUE(services.is_program(folder + "\\" + utf8_of(fs::path(_pgmptr).filename())));
  EXPECT_FALSE(services.is_program(at("a.txt")));
}

TEST_F(WindowsServices, KeepsTheSettingsBesideTheProgramInAWritableFolder) {
  // The call names the file without creating it, as the empty folder shows afterwards.
  EXPECT_EQ(settings_file(utf8_of(dir_)), utf8_of(dir_) + "\\vemaru.ini");
  EXPECT_TRUE(names().empty()) << "the probe of the folder leaves nothing";
}

}  // namespace
}  // namespace vemaru
