// A test of vemaru-csv run in this process, in a scratch folder of its own
// that is the working folder while the test runs.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli.h"
#include "file_bytes.h"

namespace vemaru::cli {

// What one run gave: its exit status, standard output and standard error.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class CliFolder : public ::testing::Test {
 protected:
  // The folder is named from prefix, the process and the test, so that tests
  // run at the same time keep apart.
  explicit CliFolder(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
#ifdef _WIN32
    const unsigned long process = ::GetCurrentProcessId();
#else
    const long process = ::getpid();
#endif
    dir_ = std::filesystem::temp_directory_path() /
           (prefix_ + std::to_string(process) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Runs vemaru-csv with standard input from input_file (the null device when
  // empty) and standard output and error in files; terminal tells it that
  // standard error is a terminal.
  Outcome run(std::vector<std::string> args, const std::string& input_file = {},
              bool terminal = false) {
#ifdef _WIN32
    const std::wstring input =
        input_file.empty() ? L"NUL" : std::filesystem::path(input_file).wstring();
    const int in = ::_wopen(input.c_str(), _O_RDONLY | _O_BINARY);
    const int out =
        ::_wopen(L"stdout.bin", _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    const int err =
        ::_wopen(L"stderr.txt", _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    const int status = vemaru::cli::run(args, Io{in, out, err, terminal});
    ::_close(in);
    ::_close(out);
    ::_close(err);
#else
    const int in = ::open(input_file.empty() ? "/dev/null" : input_file.c_str(), O_RDONLY);
    const int out = ::open("stdout.bin", O_RDWR | O_CREAT | O_TRUNC, 0600);
    const int err = ::open("stderr.txt", O_RDWR | O_CREAT | O_TRUNC, 0600);
    const int status = vemaru::cli::run(args, Io{in, out, err, terminal});
    ::close(in);
    ::close(out);
    ::close(err);
#endif
    Outcome o{status, testing::read("stdout.bin"), testing::read("stderr.txt")};
    std::filesystem::remove("stdout.bin");
    std::filesystem::remove("stderr.txt");
    return o;
  }

  std::filesystem::path dir_, previous_;

 private:
  std::string prefix_;
};

}  // namespace vemaru::cli
