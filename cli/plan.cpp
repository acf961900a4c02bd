#include "plan.h"

#include <optional>

#include "outputs/table_outputs.h"
#include "walk.h"

namespace vemaru::cli {

std::filesystem::path path_of(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::pair<std::string, std::string> folder_and_name(const std::string& normal) {
  const std::filesystem::path path = path_of(normal);
  const std::filesystem::path folder = path.parent_path();
  return {folder.empty() ? std::string(".") : utf8_of(folder), utf8_of(path.filename())};
}

namespace {

// The CSV's path for a source converted among several, or with -d.
std::string output_beside(const std::string& source, const std::optional<std::string>& directory,
                          const std::string& extension = ".csv") {
  const std::filesystem::path path = path_of(source);
  std::filesystem::path folder = directory ? path_of(*directory) : path.parent_path();
  const std::string name = utf8_of(path.stem()) + extension;
  if (folder.empty()) return name;
  return utf8_of(folder / path_of(name));
}

// The absolute, normal form of a name, against the working folder cwd.
std::string normal_name(const std::string& name, const std::filesystem::path& cwd) {
  const std::filesystem::path path = path_of(name);
  std::error_code error;
  // A name with a drive but no root ("C:x") is resolved by the system.
  const std::filesystem::path whole = path.is_absolute() ? path
                                      : path.has_root_name()
                                          ? std::filesystem::absolute(path, error)
                                          : cwd / path;
  if (error || cwd.empty()) return name;
  return utf8_of(whole.lexically_normal());
}

// Names each job's outputs and looks at what its names name.
void plan_outputs(std::vector<Job>& jobs, const Arguments& a, const Io& io, unsigned threads,
                  bool sizes) {
  const bool several = a.sources.size() > 1 || a.directory;
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  for_each_on(threads, jobs.size(), [&](std::size_t i) {
    Job& job = jobs[i];
    if (several) {
      job.to.output = output_beside(job.source, a.directory, extension_of(a.form));
    } else if (a.output && *a.output != "-") {
      job.to.output = *a.output;
    } else if (a.form == Form::xlsx && io.out_is_terminal) {
      // A workbook is no text for a terminal: it goes beside its source, as
      // among several.
      if (a.output || job.source == "-")
        job.refusal =
            "will not write a workbook to standard output: it is a terminal (give -o FILE)";
      else
        job.to.output = output_beside(job.source, std::nullopt, ".xlsx");
    }
    job.to.form = a.form;
    if (a.split) {
      // NAME-1.csv ... where NAME.csv would go, or named after -o FILE.
      job.to.stem = job.to.output.empty() ? output_beside(job.source, std::nullopt, "")
                                          : utf8_of(path_of(job.to.output).replace_extension());
      // The first file stands for all in the checks of outputs.
      job.to.output = split_name(job.to.stem, 1, extension_of(a.form));
    }
    // Standard input counts by the file it reads, when it reads one.
    if (job.source == "-") {
      job.source_id = regular_file_id(io.in);
    } else {
      job.source_id = file_id(job.source);
      if (sizes) job.size = regular_file_size(job.source).value_or(0);
    }
    if (!job.to.output.empty()) {
      job.to.planned = file_id(job.to.output);
      job.output_key = normal_name(job.to.output, cwd);
    }
  });
}

}  // namespace

std::vector<Job> plan(const Arguments& a, const Io& io, unsigned threads, bool sizes) {
  std::vector<Job> jobs(a.sources.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].source = a.sources[i];
    jobs[i].label = a.sources[i] == "-" ? kStandardInputLabel : a.sources[i];
  }
  plan_outputs(jobs, a, io, threads, sizes);
  return jobs;
}

}  // namespace vemaru::cli
