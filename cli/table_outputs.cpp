#include "table_outputs.h"

#include <stdexcept>
#include <utility>

#include "names.h"

namespace vemaru::cli {

std::string split_name(const std::string& stem, std::size_t index) {
  return stem + "-" + std::to_string(index) + ".csv";
}

SplitSink::SplitSink(std::string stem, RunFiles& files, std::string source)
    : stem_(std::move(stem)), files_(files), source_(std::move(source)) {}

// A table that was begun and not ended (a read error) leaves its file as it was.
SplitSink::~SplitSink() = default;

void SplitSink::write(std::string_view bytes) {
  if (file_) {
    file_->write(bytes);
  } else {
    outside_.append(bytes);
  }
}

namespace {

std::runtime_error refused(const std::string& refusal) {
  return std::runtime_error(refusal + "; the tables from this one on are not written");
}

}  // namespace

void SplitSink::begin_table() {
  const std::string name = split_name(stem_, ++count_);
  // Looked at before the table is written, and again when it is put in place.
  planned_ = file_id(name);
  if (planned_ && files_.is_source(*planned_)) throw refused(refused_as_source(name));
  file_.emplace(name);
  file_->write(outside_);
}

void SplitSink::end_table() {
  if (!file_) return;
  const std::optional<std::string> refusal = files_.commit(*file_, source_, planned_);
  file_.reset();
  if (refusal) throw refused(*refusal);
}

std::vector<std::string> SplitSink::remove_stale() {
  std::vector<std::string> warnings;
  std::string warning;
  for (std::size_t index = count_ + 1; files_.remove_stale(split_name(stem_, index), warning);
       ++index)
    if (!warning.empty()) warnings.push_back(warning);
  return warnings;
}

Result convert_split(Source& source, const Options& options, const std::string& stem,
                     RunFiles& files, const std::string& label,
                     std::vector<std::string>& warnings) {
  SplitSink split(stem, files, label);
  const Result result = ConvertTables(source, split, options);
  // Only a whole run says which tables there are.
  if (result.complete()) warnings = split.remove_stale();
  return result;
}

Result convert_by_table(Source& source, const Options& options, const std::string& output,
                        Sink& standard_output, RunFiles& files, const std::string& label) {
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
  if (const std::optional<std::string> refusal = files.commit(*file, label))
    throw std::runtime_error(*refusal + "; nothing written");
  return result;
}

}  // namespace vemaru::cli
