#include "vemaru/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "file_bytes.h"

namespace vemaru {
namespace {

namespace fs = std::filesystem;

using testing::read;
using testing::write;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vemaru-files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    file_calls() = saved_;
    fs::remove_all(dir_);
  }

  // Every name in the folder, hidden ones too.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path dir_;
  const FileCalls saved_ = file_calls();
};

TEST_F(AtomicFileTest, ANewFileHasItsNameOnlyOnceComplete) {
  const std::string target = dir_ / "out.csv";
  {
    AtomicFile file(target);
    file.write("a,b\r\n");
    // Unnamed where the file system allows, else under a hidden temporary name.
    EXPECT_FALSE(fs::exists(target)) << "a partial file is visible";
    for (const std::string& name : names()) EXPECT_EQ(name.front(), '.') << name;
    file.commit();
  }
  EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});
  EXPECT_EQ(read(target), "a,b\r\n");
}

TEST_F(AtomicFileTest, AnAbandonedFileLeavesNothingBehind) {
  write(dir_ / "old.csv", "old");
  for (const std::string name : {"new.csv", "old.csv"}) {
    AtomicFile file(dir_ / name);
    file.write("partial");
  }
  EXPECT_EQ(names(), std::vector<std::string>{"old.csv"});
  EXPECT_EQ(read(dir_ / "old.csv"), "old");
}

TEST_F(AtomicFileTest, AnExistingFileIsReplacedWholeAndKeepsItsPermissions) {
  const std::string target = dir_ / "out.csv";
  write(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  {
    AtomicFile file(target);
    file.write("new");
    EXPECT_EQ(read(target), "old");
    file.commit();
  }
  EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});
  EXPECT_EQ(read(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Set by the test below: the real call, and the file to create before it.
int (*real_link)(int, const char*) = nullptr;
std::string appearing;

TEST_F(AtomicFileTest, ATargetThatAppearsWhileWritingIsReplaced) {
  const std::string target = dir_ / "out.csv";
  AtomicFile file(target);
  file.write("new");
  real_link = saved_.link;
  appearing = target;
  file_calls().link = [](int fd, const char* path) {
    if (!appearing.empty()) write(std::exchange(appearing, std::string()), "someone else's");
    return real_link(fd, path);
  };
  file.commit();
  EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});
  EXPECT_EQ(read(target), "new");
}

TEST_F(AtomicFileTest, AFailedCommitSaysWhatAndLeavesTheOldFile) {
  write(dir_ / "old.csv", "old");
  file_calls().link = [](int, const char*) {
    errno = ENOSPC;
    return -1;
  };
  file_calls().rename = [](const char*, const char*) {
    errno = ENOSPC;
    return -1;
  };
  for (const std::string name : {"new.csv", "old.csv"}) {
    AtomicFile file(dir_ / name);
    file.write("new");
    try {
      file.commit();
      ADD_FAILURE() << name << " committed";
    } catch (const FileError& error) {
      EXPECT_EQ(error.path(), (dir_ / name).string());
      EXPECT_EQ(error.error(), ENOSPC);
    }
  }
  EXPECT_EQ(names(), std::vector<std::string>{"old.csv"});
  EXPECT_EQ(read(dir_ / "old.csv"), "old");
}

}  // namespace
}  // namespace vemaru
