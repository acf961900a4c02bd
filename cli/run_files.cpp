#include "run_files.h"

#include "names.h"

namespace vemaru::cli {

std::string refused_as_source(const std::string& output) {
  return "will not write " + quoted_name(output) + ": it is a source";
}

std::string refused_as_output_of(const std::string& output, const std::string& source) {
  return "will not write " + quoted_name(output) + ": it is also the output of " +
         quoted_name(source);
}

void RunFiles::add_source(const FileId& id) {
  std::lock_guard lock(mutex_);
  sources_.insert(id);
}

bool RunFiles::is_source(const FileId& id) const {
  std::lock_guard lock(mutex_);
  return sources_.count(id) != 0;
}

std::optional<std::string> RunFiles::commit(AtomicFile& file, const std::string& source) {
  std::lock_guard lock(mutex_);
  bool a_source = false;
  const std::string* owner = nullptr;
  const bool put = file.commit_unless([&](const FileId& id) {
    if (sources_.count(id) != 0) {
      a_source = true;
      return true;
    }
    const auto output = outputs_.find(id);
    if (output == outputs_.end()) return false;
    owner = &output->second;
    return true;
  });
  if (!put)
    return a_source ? refused_as_source(file.target())
                    : refused_as_output_of(file.target(), *owner);
  // A number that a removed file had may come again: the latest holder counts.
  if (file.id()) outputs_.insert_or_assign(*file.id(), source);
  return std::nullopt;
}

bool RunFiles::remove_stale(const std::string& name, std::string& warning) {
  std::lock_guard lock(mutex_);
  warning.clear();
  bool a_source = false;
  const auto keep = [&](const FileId& id) {
    a_source = a_source || sources_.count(id) != 0;
    return a_source || outputs_.count(id) != 0;
  };
  try {
    switch (remove_regular_file(name, keep)) {
      case Removal::missing:
        return false;
      case Removal::removed:
        return true;
      case Removal::not_regular:
        warning =
            "left " + quoted_name(name) + " of an earlier run as it is: it is no regular file";
        return true;
      case Removal::kept:
        // An output of this run is no file of an earlier one.
        if (a_source)
          warning = "left " + quoted_name(name) + " of an earlier run as it is: it is a source";
        return true;
    }
  } catch (const FileError& e) {
    warning = "cannot remove " + quoted_name(name) + " of an earlier run: " + e.reason();
  }
  return true;
}

}  // namespace vemaru::cli
