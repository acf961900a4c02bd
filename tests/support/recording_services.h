// A test double of the platform services: records every call, answers message
// boxes from a script, and starts no program. Files are real.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vemaru/services.h"

namespace vemaru::testing {

class RecordingServices : public SystemServices {
 public:
  struct Message {
    std::string text;
    int style = 0;  // the style's number, as the platform's call is given it
    std::string title;
    bool operator==(const Message&) const = default;
    friend void PrintTo(const Message& m, std::ostream* os) {
      *os << "{" << m.style << ", \"" << m.title << "\", \"" << m.text << "\"}";
    }
  };
  struct Launch {
    std::string program;
    std::vector<std::string> arguments;
  };

  std::vector<Message> messages;
  std::deque<MessageAnswer> answers;  // for the questions, in order; No when none is left
  std::vector<std::string> deleted;
  std::vector<Launch> launches;
  std::optional<std::string> launch_error;         // what launch() answers
  std::vector<std::string> programs;               // the paths is_program() says yes to
  std::optional<std::string> folder;               // program_folder(), when set
  std::optional<std::string> cwd;                  // current_directory(), when set
  std::function<void(const Message&)> on_message;  // runs as each message is shown

  MessageAnswer message_box(const std::string& text, MessageStyle style,
                            const std::string& title) override {
    messages.push_back({text, static_cast<int>(style), title});
    if (on_message) on_message(messages.back());
    if (style != MessageStyle::question) return MessageAnswer::ok;
    if (answers.empty()) return MessageAnswer::no;
    const MessageAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::string program_folder() override {
    return folder ? *folder : SystemServices::program_folder();
  }
  std::string current_directory() override {
    return cwd ? *cwd : SystemServices::current_directory();
  }
  std::optional<std::string> delete_file(const std::string& path) override {
    deleted.push_back(path);
    return SystemServices::delete_file(path);
  }
  std::optional<std::string> launch(const std::string& program,
                                    const std::vector<std::string>& arguments) override {
    launches.push_back({program, arguments});
    return launch_error;
  }
  std::optional<std::string> open_document(const std::string& path) override {
    return launch(kDocumentOpener, {path});
  }
  bool is_program(const std::string& path) override {
    for (const std::string& p : programs)
      if (p == path) return true;
    return false;
  }
};

}  // namespace vemaru::testing
