// The platform services that the conversion run and the windows call: message
// boxes, the program's folder, the current directory, looking a file up by a
// name pattern, deleting a file and starting a program.
//
// Paths are UTF-8 strings with the platform's separator.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vemaru {

// The buttons and the icon of a message box; the values are the style numbers
// of the platform's message box call.
enum class MessageStyle : int {
  stop = 16,         // OK, stop icon
  exclamation = 48,  // OK, exclamation icon
  question = 36,     // Yes and No, question icon
};

// The button that closed a message box, numbered as the platform answers.
enum class MessageAnswer : int { ok = 1, yes = 6, no = 7 };

// The platform's path separator: "/" here, "\" on Windows.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// What opens a document with the desktop's own choice of program, as
// launches name it: the freedesktop opener, or the Windows shell's "open".
#ifdef _WIN32
inline constexpr const char* kDocumentOpener = "ShellExecute open";
#else
inline constexpr const char* kDocumentOpener = "xdg-open";
#endif

class Services {
 public:
  virtual ~Services() = default;

  // Shows a modal message; CR LF in text breaks lines. Returns the button
  // pressed: ok for the styles with one button, yes or no for a question.
  virtual MessageAnswer message_box(const std::string& text, MessageStyle style,
                                    const std::string& title) = 0;
  // The folder that holds the program, without a final separator.
  virtual std::string program_folder() = 0;
  // The process's current directory, without a final separator (but "/").
  virtual std::string current_directory() = 0;
  // Looks path up as a pattern whose last part may hold "*" and "?": returns
  // the name (without folder) of the first file that matches, or nothing.
  virtual std::optional<std::string> find_file(const std::string& path) = 0;
  // Deletes a file; returns the system's reason when it cannot.
  virtual std::optional<std::string> delete_file(const std::string& path) = 0;
  // Starts program with arguments, without a shell and without waiting;
  // returns the system's reason when it cannot.
  virtual std::optional<std::string> launch(const std::string& program,
                                            const std::vector<std::string>& arguments) = 0;
  // Opens a document with the program the desktop has chosen for it, without
  // waiting; returns the system's reason when it cannot.
  virtual std::optional<std::string> open_document(const std::string& path) = 0;
  // Tells whether path names an executable file.
  virtual bool is_program(const std::string& path) = 0;
};

// The services of this platform, but for message_box, which needs a toolkit
// and stays for a subclass to give.
class SystemServices : public Services {
 public:
  std::string program_folder() override;
  std::string current_directory() override;
  std::optional<std::string> find_file(const std::string& path) override;
  std::optional<std::string> delete_file(const std::string& path) override;
  std::optional<std::string> launch(const std::string& program,
                                    const std::vector<std::string>& arguments) override;
  std::optional<std::string> open_document(const std::string& path) override;
  bool is_program(const std::string& path) override;
};

#ifdef _WIN32
// The command line that a program is started with: each part quoted so that
// the program's CommandLineToArgvW gives it back whole.
std::string command_line(const std::string& program, const std::vector<std::string>& arguments);
#endif

}  // namespace vemaru
