#include "table_outputs.h"

#include <stdexcept>
#include <utility>

#include "names.h"

namespace vemaru::cli {

std::string split_name(const std::string& stem, std::size_t index) {
  return stem + "-" + std::to_string(index) + ".csv";
}

SplitSink::SplitSink(std::string stem, std::function<bool(const FileId&)> is_source)
    : stem_(std::move(stem)), is_source_(std::move(is_source)) {}

// A table that was begun and not ended (a read error) leaves its file as it was.
SplitSink::~SplitSink() = default;

void SplitSink::write(std::string_view bytes) {
  if (file_) {
    file_->write(bytes);
  } else {
    outside_.append(bytes);
  }
}

void SplitSink::begin_table() {
  const std::string name = split_name(stem_, ++count_);
  if (const auto id = file_id(name); id && is_source_ && is_source_(*id))
    throw std::runtime_error("will not write '" + name + "': it is a source");
  file_.emplace(name);
  file_->write(outside_);
}

void SplitSink::end_table() {
  if (!file_) return;
  const bool put = is_source_ ? file_->commit_unless(is_source_) : (file_->commit(), true);
  const std::string name = file_->target();
  file_.reset();
  if (!put) throw std::runtime_error("will not write '" + name + "': it is a source");
}

Result convert_by_table(Source& source, const Options& options, const std::string& stem,
                        const std::string& output, Sink& standard_output,
                        const std::function<bool(const FileId&)>& is_source) {
  if (!stem.empty()) {
    SplitSink split(stem, is_source);
    return ConvertTables(source, split, options);
  }
  // The output is opened first, so that a name that cannot be written stops
  // the run before the source is read.
  std::optional<AtomicFile> file;
  if (!output.empty()) file.emplace(output);
  WorkbookSink workbook;
  const Result result = ConvertTables(source, workbook, options);
  if (!file) {
    workbook.commit(standard_output);
    return result;
  }
  workbook.commit(*file);
  if (!file->commit_unless(is_source))
    throw std::runtime_error("will not write " + quoted_name(output) +
                             ": it is a source; nothing written");
  return result;
}

}  // namespace vemaru::cli
