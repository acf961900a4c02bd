#include "vemaru/run.h"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include "vemaru/conversion.h"
#include "vemaru/files.h"

namespace vemaru {
namespace {

constexpr const char* kCrLf = "\r\n";

std::string trim_spaces(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The cause of a stopped conversion, for the user.
std::string cause_of(const Result& result) {
  switch (result.failure) {
    case Failure::none: return {};
    case Failure::too_few_bars: return "縦罫線が 2 本未満の行があります.";
    case Failure::too_many_lines: return "表の 1 行が 32,766 行を超えています.";
    case Failure::bar_out_of_range: return "縦罫線の位置が行の 32,766 文字目を超えています.";
    case Failure::unmappable: return "変換先の文字コードにない文字があります (" + result.detail + ").";
    case Failure::invalid_sequence: return "文字として読めないバイト列があります (" + result.detail + ").";
  }
  return {};
}

// The reading, writing and renaming of one conversion; a file error is shown
// and ends the run.
std::optional<Result> convert_files(const std::string& srcFile, const std::string& destFile,
                                    const Settings& settings, Services& services) {
  std::optional<FileSource> source;
  try {
    source.emplace(srcFile);
  } catch (const FileError& e) {
    services.message_box("変換元データファイル (" + srcFile + ") を開けません." + kCrLf + kCrLf + e.reason(),
                         MessageStyle::stop, "変換元データファイル");
    return std::nullopt;
  }
  std::optional<AtomicFile> destination;
  try {
    destination.emplace(destFile, true);
  } catch (const FileError& e) {
    services.message_box("変換先データファイル (" + destFile + ") を作成できません." + kCrLf + kCrLf + e.reason(),
                         MessageStyle::stop, "変換先データファイル");
    return std::nullopt;
  }
  Options options;
  options.one_line = settings.oneLine == 1;
  // A large source is converted on every core; the window waits either way.
  constexpr long long kThreadedBytes = 4ll << 20;
  if (source->size() >= kThreadedBytes) options.threads = std::max(1u, std::thread::hardware_concurrency());
  try {
    Result result = ConvertTables(*source, *destination, options);
    source.reset();
    destination->commit();
    return result;
  } catch (const FileError& e) {
    // The destination keeps what it held before: the temporary file goes.
    const bool reading = e.path() == srcFile;
    services.message_box(reading ? "変換元データファイル (" + srcFile + ") を読み込めません." + kCrLf + kCrLf + e.reason()
                                 : "変換先データファイル (" + destFile + ") に書き込めません." + kCrLf + kCrLf + e.reason(),
                         MessageStyle::stop, reading ? "変換元データファイル" : "変換先データファイル");
  } catch (const std::exception& e) {
    services.message_box(std::string("変換できません.") + kCrLf + kCrLf + e.what(), MessageStyle::stop,
                         "変換元データファイル");
  }
  return std::nullopt;
}

void start_spreadsheet(const std::string& destFile, const Settings& settings, Services& services) {
  // The spreadsheet gets the CSV's path as one argument, never through a shell;
  // where there is no spreadsheet program in its folder, the desktop opens the
  // CSV with its own choice.
  const std::string excel = settings.excelPath + "excel.exe";
  const bool has_excel = services.is_program(excel);
  if (auto error = services.launch(has_excel ? excel : "xdg-open", {destFile}))
    services.message_box("表計算ソフトを起動できません." + std::string(kCrLf) + kCrLf + *error, MessageStyle::stop,
                         "表計算ソフトの起動");
}

}  // namespace

void run_conversion(std::string& srcFile, const std::string& destFile, const Settings& settings,
                    Services& services) {
  if (srcFile == "*.txt" || trim_spaces(srcFile).empty()) {
    services.message_box("変換元データファイルを指定して下さい.", MessageStyle::exclamation,
                         "変換元データファイルの指定");
    return;
  }
  if (!services.find_file(srcFile)) {
    services.message_box("変換元データファイル (" + srcFile + ") が存在しません." + kCrLf + kCrLf +
                             "対象ディレクトリ [" + services.current_directory() + kPathSeparator + "]",
                         MessageStyle::exclamation, "変換元データファイル");
    return;
  }
  if (srcFile.find(kPathSeparator) == std::string::npos)
    srcFile = services.current_directory() + kPathSeparator + srcFile;

  // Opening the source itself for writing would destroy it.
  if (same_file(srcFile, destFile)) {
    services.message_box("変換先データファイル (" + destFile + ") は変換元データファイルと同じファイルです." +
                             kCrLf + "別のファイルを指定して下さい.",
                         MessageStyle::exclamation, "変換先データファイル");
    return;
  }
  if (services.find_file(destFile)) {
    const auto answer = services.message_box("変換先データファイル (" + destFile + ") はすでに存在しています." +
                                                kCrLf + "上書きしてよろしいですか.",
                                            MessageStyle::question, "変換先データファイル");
    if (answer == MessageAnswer::no) return;
  }

  const std::optional<Result> result = convert_files(srcFile, destFile, settings, services);
  if (!result) return;
  if (!result->complete()) {
    // Part of the source is not in the destination, so the source stays.
    services.message_box("変換を中断しました." + std::string(kCrLf) + kCrLf + "行 " +
                             std::to_string(result->line) + ": " + cause_of(*result),
                         MessageStyle::exclamation, "変換元データファイル");
  } else if (settings.delSrc == 1) {
    if (auto error = services.delete_file(srcFile))
      services.message_box("変換元データファイル (" + srcFile + ") を削除できません." + kCrLf + kCrLf + *error,
                           MessageStyle::stop, "変換元データファイル");
  }

  const auto answer = services.message_box("変換が終了しました." + std::string(kCrLf) + kCrLf + "処理を続行しますか.",
                                          MessageStyle::question, "処理続行");
  if (answer == MessageAnswer::no && settings.bootExcel == 1) start_spreadsheet(destFile, settings, services);
}

}  // namespace vemaru
