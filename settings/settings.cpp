#include "vemaru/settings.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "vemaru/files.h"
#include "vemaru/folders.h"
#include "vemaru/text.h"

namespace vemaru {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the decimal number at the start of a value: spaces, an optional sign,
// digits, an optional "." and more digits; anything after that is ignored.
// ".5" counts as a number, "1e3" is 1 and "0x10" is 0. The value is rounded
// to the nearest integer, a half going to the even neighbour, exactly on the
// decimal digits. Returns 0 when no digit starts the value, and nothing when
// the rounded number does not fit in 16 bits.
std::optional<std::int16_t> parse_number(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size() && value[i] == ' ') ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';

  // The magnitude stops growing once it is out of range, so long runs of
  // digits cannot overflow it.
  constexpr long kCap = 100000;
  long magnitude = 0;
  bool any_digit = false;
  for (; i < value.size() && is_digit(value[i]); ++i) {
    any_digit = true;
    if (magnitude < kCap) magnitude = magnitude * 10 + (value[i] - '0');
  }
  int first_fraction = 0;     // the first digit after "."
  bool rest_nonzero = false;  // any digit after that one is not 0
  if (i < value.size() && value[i] == '.') {
    ++i;
    if (i < value.size() && is_digit(value[i])) {
      any_digit = true;
      first_fraction = value[i++] - '0';
      for (; i < value.size() && is_digit(value[i]); ++i) rest_nonzero |= value[i] != '0';
    }
  }
  if (!any_digit) return 0;

  if (first_fraction > 5 || (first_fraction == 5 && (rest_nonzero || magnitude % 2 == 1)))
    ++magnitude;
  const long number = negative ? -magnitude : magnitude;
  if (number < -32768 || number > 32767) return std::nullopt;
  return static_cast<std::int16_t>(number);
}

std::string_view trim_spaces(std::string_view line) {
  const auto first = line.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(' ');
  return line.substr(first, last - first + 1);
}

void apply_line(Settings& settings, std::string_view line) {
  line = trim_spaces(line);
  if (line.empty() || line.front() == '#') return;
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view key = line.substr(0, equals);
  const std::string_view value = line.substr(equals + 1);

  auto set_number = [&](std::int16_t& field) {
    if (auto number = parse_number(value)) field = *number;
  };
  if (key == "ONELINE") {
    set_number(settings.oneLine);
  } else if (key == "SRCPATH") {
    settings.srcPath = value;
  } else if (key == "DESTPATH") {
    settings.destPath = value;
  } else if (key == "DELSRC") {
    set_number(settings.delSrc);
  } else if (key == "BOOTEXCEL") {
    set_number(settings.bootExcel);
  } else if (key == "EXCELPATH") {
    settings.excelPath = value;
  }
}

// Gives the text of the file as UTF-8. Valid UTF-8 is taken as it is, without
// a leading byte-order mark; anything else is code page 932, as the settings
// file of a Windows program is. A byte sequence that is no code page 932
// character becomes one U+FFFD, so a damaged byte costs one character and the
// rest of the line still loads.
std::string to_utf8(std::string bytes) {
  if (is_valid_utf8(bytes)) {
    if (bytes.starts_with(kUtf8Bom)) bytes.erase(0, kUtf8Bom.size());
    return bytes;
  }
  std::string text;
  std::string_view rest = bytes;
  while (auto error = cp932_to_utf8(rest, text)) {
    text += kReplacement;
    rest.remove_prefix(error->offset + error->length);
  }
  return text;
}

// A settings file is six short lines: anything larger is no settings file,
// and reading it would only cost memory and time.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

}  // namespace

void LoadSettings(Settings& settings, const std::string& file) {
  const std::optional<std::string> bytes = read_small_file(file, kMaxFileBytes);
  if (!bytes) return;
  const std::string text = to_utf8(*bytes);

  // A line ends at CR LF, at a lone LF or at a lone CR. Neither byte can be
  // half of a code page 932 character, so the lines of the decoded text are
  // the lines of the file.
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find_first_of("\r\n");
    apply_line(settings, rest.substr(0, end));
    if (end == std::string_view::npos) break;
    const bool crlf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
    rest.remove_prefix(end + (crlf ? 2 : 1));
  }
}

std::optional<std::string> SaveSettings(const Settings& settings, const std::string& file) {
  std::string text;
  auto line = [&](std::string_view key, std::string_view value) {
    text.append(key).append("=").append(value).append("\r\n");
  };
  line("ONELINE", std::to_string(settings.oneLine));
  line("SRCPATH", settings.srcPath);
  line("DESTPATH", settings.destPath);
  line("DELSRC", std::to_string(settings.delSrc));
  line("BOOTEXCEL", std::to_string(settings.bootExcel));
  line("EXCELPATH", settings.excelPath);

#ifdef _WIN32
  // Windows programs read the file in the ANSI code page; a character that
  // code page 932 lacks is refused rather than written as "?", which would
  // turn a folder into another one.
  std::string bytes;
  if (utf8_to_cp932(text, bytes))
    return "cannot write '" + file + "': a setting holds a character that code page 932 lacks";
#else
  const std::string& bytes = text;
#endif

  if (auto error = create_folders_for(file)) return error;
  try {
    // A pipe or a device in the file's place is replaced by the file.
    AtomicFile out(file, /*sync=*/true, AtomicFile::Special::replace);
    out.write(bytes);
    out.commit();
  } catch (const FileError& error) {
    return error.what();
  }
  return std::nullopt;
}

}  // namespace vemaru
