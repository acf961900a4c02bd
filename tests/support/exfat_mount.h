// A folder on a file system that folds case, for the length of a test: exFAT
// in an image file, on a loop device, mounted through FUSE (exfatprogs and
// exfat-fuse, which scripts/setup installs). Needs root and /dev/fuse; where
// it cannot mount, why_not() says why, for GTEST_SKIP.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace vemaru::testing {

class ExfatMount {
 public:
  // Makes folder and mounts a fresh exFAT file system of 16 MiB there.
  explicit ExfatMount(std::filesystem::path folder) : folder_(std::move(folder)) {
    image_ = folder_.string() + ".img";
    if (::geteuid() != 0) {
      why_not_ = "mounting a file system needs root";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_not_ = "no /dev/fuse to mount exFAT through";
      return;
    }
    for (const char* program :
         {"/usr/sbin/mkfs.exfat", "/usr/sbin/mount.exfat-fuse", "/usr/sbin/losetup"}) {
      if (::access(program, X_OK) != 0) {
        why_not_ =
            std::string(program) + " is missing (scripts/setup installs exfatprogs and exfat-fuse)";
        return;
      }
    }
    std::filesystem::create_directories(folder_);
    {
      std::FILE* image = std::fopen(image_.c_str(), "w");
      if (image) std::fclose(image);
    }
    std::error_code error;
    std::filesystem::resize_file(image_, 16u << 20, error);
    if (error || !command("/usr/sbin/mkfs.exfat " + quoted(image_) + " >/dev/null 2>&1")) {
      why_not_ = "mkfs.exfat failed";
      return;
    }
    // exfat-fuse run as root mounts a block device only.
    std::FILE* losetup =
        ::popen(("/usr/sbin/losetup -f --show " + quoted(image_) + " 2>/dev/null").c_str(), "r");
    char line[256] = {};
    if (losetup != nullptr) {
      if (std::fgets(line, sizeof line, losetup) == nullptr) line[0] = '\0';
      ::pclose(losetup);
    }
    device_ = line;
    while (!device_.empty() && (device_.back() == '\n' || device_.back() == '\r'))
      device_.pop_back();
    if (device_.empty()) {
      why_not_ = "no loop device for the image";
      return;
    }
    if (!command("/usr/sbin/mount.exfat-fuse " + quoted(device_) + " " + quoted(folder_.string()) +
                 " >/dev/null 2>&1")) {
      why_not_ = "mount.exfat-fuse failed";
      return;
    }
    mounted_ = true;
  }
  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;
  ~ExfatMount() {
    if (mounted_) {
      // The daemon may still be busy with the last close for a moment.
      for (int attempt = 0;
           attempt < 50 && !command("umount " + quoted(folder_.string()) + " 2>/dev/null");
           ++attempt)
        ::usleep(100000);
    }
    if (!device_.empty()) command("/usr/sbin/losetup -d " + quoted(device_) + " 2>/dev/null");
    std::error_code ignored;
    std::filesystem::remove(image_, ignored);
    if (mounted_) std::filesystem::remove(folder_, ignored);
  }

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  static std::string quoted(const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
  static bool command(const std::string& line) { return std::system(line.c_str()) == 0; }

  std::filesystem::path folder_;
  std::string image_;
  std::string device_;
  std::string why_not_;
  bool mounted_ = false;
};

}  // namespace vemaru::testing
