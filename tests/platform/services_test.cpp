/*
 * Runs the system services against real files and programs. The fixture makes a fresh folder named
 * after the process id before each test, with five one-byte files and a folder called folder.txt
 * in it, and the tests ask the services about paths there. Results come back as optional strings:
 * an empty one means success for deleting and launching, but no match for finding.
 */
#include "vemaru/services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vemaru {
namespace {

namespace fs = std::filesystem;

class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vemaru-services-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    // Creates dir_ as well. The folder's name fits *.txt, so a search that forgot to check for
    // files could return it.
    fs::create_directories(dir_ / "folder.txt");
    for (const char* name : {"b.txt", "a.txt", "c.csv", ".hidden.txt", "x1.dat"})
      std::ofstream(dir_ / name) << "x";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Message boxes belong to the toolkit; nothing here shows one.
  struct NoMessages : SystemServices {
    MessageAnswer message_box(const std::string&, MessageStyle, const std::string&) override {
      return MessageAnswer::ok;
    }
  } services_;
  fs::path dir_;
};

TEST_F(Services, FindsTheFirstFileMatchingAPattern) {
  struct Case {
    std::string pattern;
    std::optional<std::string> found;
  };
  for (const Case& c : std::vector<Case>{
           {"*.txt", "a.txt"},  // in name order, not a dot file, not a folder
           {"?.csv", "c.csv"},
           {"x?.dat", "x1.dat"},
           {"b.txt", "b.txt"},
           {"*.doc", std::nullopt},
           {"folder.txt", std::nullopt},
           {"", std::nullopt},
       }) {
    // The pattern goes in as a full path, but the result is the bare file name without its folder.
    EXPECT_EQ(services_.find_file((dir_ / c.pattern).string()), c.found) << c.pattern;
  }
  EXPECT_EQ(services_.find_file((dir_ / "missing" / "*.txt").string()), std::nullopt);
}

TEST_F(Services, DeletesAFileOrSaysWhyNot) {
  EXPECT_EQ(services_.delete_file((dir_ / "a.txt").string()), std::nullopt);
  EXPECT_FALSE(fs::exists(dir_ / "a.txt"));
  EXPECT_EQ(services_.delete_file((dir_ / "a.txt").string()), "No such file or directory");
}

TEST_F(Services, StartsAProgramWithItsArgumentsAsGiven) {
  // Quotes, spaces and ";" reach the program whole: there is no shell between.
  const std::string awkward = (dir_ / "a \"b\"; touch c $HOME").string();
  ASSERT_EQ(services_.launch("touch", {awkward}), std::nullopt);
  // The launch may return before touch has made the file, so this polls up to 200 times 10 ms, two
  // seconds in all.
  for (int i = 0; i < 200 && !fs::exists(awkward); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(awkward));
  EXPECT_FALSE(fs::exists(dir_ / "c"));
}

TEST_F(Services, SaysWhyAProgramCannotStart) {
  auto error = services_.launch((dir_ / "no-such-program").string(), {});
  ASSERT_TRUE(error);
  // The message may say more than the reason, so only that part is looked for.
  EXPECT_NE(error->find("No such file or directory"), std::string::npos) << *error;
  // A file made by ofstream has no execute permission, which sets it apart from /bin/sh.
  EXPECT_FALSE(services_.is_program((dir_ / "a.txt").string()));
  EXPECT_TRUE(services_.is_program("/bin/sh"));
}

TEST_F(Services, KnowsWhereTheProgramIs) {
  const std::string folder = services_.program_folder();
  // The running program is this test itself, so renaming its binary means changing the name here.
  EXPECT_TRUE(fs::exists(fs::path(folder) / "services_test")) << folder;
  EXPECT_NE(folder.back(), '/');
  EXPECT_EQ(services_.current_directory(), fs::current_path().string());
}

}  // namespace
}  // namespace vemaru
