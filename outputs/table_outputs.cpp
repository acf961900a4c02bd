#include "outputs/table_outputs.h"

#include <stdexcept>
#include <utility>

#include "outputs/names.h"

namespace vemaru {

std::string split_name(const std::string& stem, std::size_t index, const std::string& extension) {
  return stem + "-" + std::to_string(index) + extension;
}

namespace {

std::runtime_error refused(const std::string& refusal) {
  return std::runtime_error(refusal + "; the tables from this one on are not written");
}

}  // namespace

SplitFiles::SplitFiles(std::string stem, std::string extension, RunFiles& files, std::string source)
    : stem_(std::move(stem)),
      extension_(std::move(extension)),
      files_(files),
      source_(std::move(source)) {}

AtomicFile& SplitFiles::open_next() {
  const std::string name = split_name(stem_, ++count_, extension_);
  // Looked at before the table is written, and again when it is put in place.
  planned_ = file_id(name);
  if (planned_ && files_.is_source(*planned_)) throw refused(refused_as_source(name));
  return file_.emplace(name);
}

void SplitFiles::commit() {
  if (!file_) return;
  const std::optional<std::string> refusal = files_.commit(*file_, source_, planned_);
  file_.reset();
  if (refusal) throw refused(*refusal);
}

std::vector<std::string> SplitFiles::remove_stale() {
  std::vector<std::string> warnings;
  std::string warning;
  for (std::size_t index = count_ + 1;
       files_.remove_stale(split_name(stem_, index, extension_), warning); ++index)
    if (!warning.empty()) warnings.push_back(warning);
  return warnings;
}

void SplitSink::write(std::string_view bytes) {
  if (files_.open()) {
    files_.file().write(bytes);
  } else {
    outside_.append(bytes);
  }
}

void SplitSink::begin_table() { files_.open_next().write(outside_); }

void SplitSink::end_table() { files_.commit(); }

void SplitJsonSink::begin_table(std::uint64_t line) {
  AtomicFile& file = files_.open_next();
  if (lines_) {
    json_lines_.emplace(file, files_.count()).begin_table(line);
  } else {
    json_.emplace(file).begin_table(line);
  }
}

void SplitJsonSink::record(std::uint64_t line, const std::string_view* cells, std::size_t count) {
  if (lines_) {
    json_lines_->record(line, cells, count);
  } else {
    json_->record(line, cells, count);
  }
}

void SplitJsonSink::end_table() {
  if (lines_) {
    json_lines_->end_table();
    json_lines_->finish();
    json_lines_.reset();
  } else {
    json_->end_table();
    json_->finish();
    json_.reset();
  }
  files_.commit();
}

Result convert_split(Source& source, const Options& options, const std::string& stem,
                     const std::string& extension, RunFiles& files, const std::string& label,
                     std::vector<std::string>& warnings) {
  SplitFiles split(stem, extension, files, label);
  Result result;
  if (extension == ".json" || extension == ".jsonl") {
    SplitJsonSink json(split, extension == ".jsonl");
    result = ConvertTables(source, json, options);
  } else {
    SplitSink csv(split);
    result = ConvertTables(source, csv, options);
  }
  // Only a whole run says which tables there are.
  if (result.complete()) warnings = split.remove_stale();
  return result;
}

}  // namespace vemaru
