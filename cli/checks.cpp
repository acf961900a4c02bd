#include "checks.h"

#include <map>
#include <optional>
#include <set>
#include <string>

#include "outputs/names.h"
#include "plan.h"
#include "vemaru/files.h"

namespace vemaru::cli {

void check_outputs(std::vector<Job>& jobs, const Io& io, RunFiles& files) {
  std::set<FileId> sources;
  for (const Job& job : jobs)
    if (job.source_id) {
      sources.insert(*job.source_id);
      files.add_source(*job.source_id);
    }

  std::map<std::string, std::size_t> by_name;
  std::map<FileId, std::size_t> by_id;
  // folder/name with its ASCII letters in small case, and whether each
  // folder's file system takes such names for one
  std::map<std::string, std::size_t> by_folded_name;
  std::map<std::string, bool> folders_fold;
  std::optional<FileId> standard_output;
  bool standard_output_read = false;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Job& job = jobs[i];
    if (job.to.output.empty()) {
      if (!standard_output_read) {
        standard_output = regular_file_id(io.out);
        standard_output_read = true;
      }
      if (standard_output && sources.count(*standard_output))
        job.refusal = "standard output is the source itself; nothing written";
      continue;
    }
    const std::optional<FileId>& id = job.to.planned;
    if (id && sources.count(*id)) {
      job.refusal = refused_as_source(job.to.output);
      continue;
    }
    auto [named, fresh_name] = by_name.emplace(job.output_key, i);
    std::size_t other = named->second;
    bool fresh = fresh_name;
    if (fresh && id) {
      auto [same, fresh_id] = by_id.emplace(*id, i);
      other = same->second;
      fresh = fresh_id;
    }
    // Names that differ in case alone are one file where the file system
    // folds case; found here, before anything is written, the later source is
    // the one refused, whatever the order the jobs end in. (Other spellings
    // that such a file system takes for one, and links put there meanwhile,
    // are found when the outputs are put in place.)
    if (fresh) {
      const auto [folder, name] = folder_and_name(job.output_key);
      auto [similar, fresh_fold] = by_folded_name.emplace(folder + '/' + fold_ascii_case(name), i);
      if (!fresh_fold) {
        auto [known, unknown] = folders_fold.emplace(folder, false);
        if (unknown) known->second = folds_case(folder);
        if (known->second) {
          other = similar->second;
          fresh = false;
        }
      }
    }
    if (!fresh) job.refusal = refused_as_output_of(job.to.output, jobs[other].label);
  }
}

}  // namespace vemaru::cli
