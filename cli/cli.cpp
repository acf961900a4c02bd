#include "cli.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "arguments.h"
#include "names.h"
#include "progress.h"
#include "run_files.h"
#include "table_outputs.h"
#include "vemaru/conversion.h"
#include "vemaru/files.h"
#include "vemaru/process.h"
#include "vemaru/version.h"

namespace vemaru::cli {
namespace {

constexpr const char* kStandardInputLabel = "<stdin>";
constexpr const char* kStandardOutputLabel = "standard output";

// One source and where its CSV goes.
struct Job {
  std::string source;  // "-" for standard input
  std::string label;   // the source as messages name it
  std::string output;  // empty: standard output
  std::string stem;    // --split: the tables go to stem-1.csv, stem-2.csv ...
  std::string refusal;  // why the job must not run, found before any file is opened
  std::vector<std::string> messages;
  bool failed = false;
  // What the names named when the outputs were planned.
  std::optional<FileId> source_id;
  std::optional<FileId> output_id;
  std::uint64_t size = 0;   // of a regular source file
  std::string output_key;   // the output's absolute, normal name
};

// Runs task(0) ... task(count - 1) on up to threads threads, the calling
// thread among them, in blocks: the checks before a batch are many small
// system calls, each waiting on the file system alone.
void for_each_on(unsigned threads, std::size_t count, const std::function<void(std::size_t)>& task) {
  constexpr std::size_t kBlock = 64;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t from; (from = next.fetch_add(kBlock)) < count;)
      for (std::size_t i = from; i < std::min(count, from + kBlock); ++i) task(i);
  };
  const std::size_t helpers = std::min<std::size_t>(threads, (count + kBlock - 1) / kBlock);
  std::vector<std::thread> others;
  for (std::size_t t = 1; t < helpers; ++t) others.emplace_back(work);
  work();
  for (std::thread& other : others) other.join();
}

// Paths are UTF-8 here; std::filesystem would read a narrow string in the
// ANSI code page on Windows.
std::filesystem::path path_of(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The CSV's path for a source converted among several, or with -d.
std::string output_beside(const std::string& source, const std::optional<std::string>& directory,
                          const std::string& extension = ".csv") {
  const std::filesystem::path path = path_of(source);
  std::filesystem::path folder = directory ? path_of(*directory) : path.parent_path();
  const std::string name = utf8_of(path.stem()) + extension;
  if (folder.empty()) return name;
  return utf8_of(folder / path_of(name));
}

// Puts a file error in the words of a message about one source.
std::string describe(const FileError& e, const Job& job) {
  if (e.path() == job.source || e.path() == job.label) return e.action() + ": " + e.reason();
  if (e.path() == kStandardOutputLabel) return e.action() + " " + e.path() + ": " + e.reason();
  return e.action() + " " + quoted_name(e.path()) + ": " + e.reason();
}

void convert(Job& job, const Arguments& a, const Options& options, const Io& io, Progress& progress,
             RunFiles& files) {
  const std::string label = printable_name(job.label);
  try {
    OpenedSource opened =
        job.source == "-" ? descriptor_source(io.in, kStandardInputLabel) : open_source(job.source);
    // The file as it is read: its name may have been turned into another file
    // since the outputs were planned.
    if (opened.id) files.add_source(*opened.id);
    Options run = options;
    run.on_read = [&progress](std::int64_t bytes) { progress.add_bytes(bytes); };
    Result result;
    std::vector<std::string> after;  // warnings about what the run left
    if (!job.stem.empty()) {
      result = convert_split(*opened.source, run, job.stem, extension_of(a.form), files, job.label, after);
    } else if (a.form == Form::json || a.form == Form::jsonl) {
      if (job.output.empty() && io.out_closed)
        throw FileError("cannot write", kStandardOutputLabel, EBADF);
      DescriptorSink standard_output(io.out, kStandardOutputLabel);
      result = convert_to_json(*opened.source, run, a.form == Form::jsonl, job.output, standard_output,
                               files, job.label);
    } else if (a.form == Form::xlsx) {
      // A workbook without -o goes to standard output.
      if (job.output.empty() && io.out_closed)
        throw FileError("cannot write", kStandardOutputLabel, EBADF);
      DescriptorSink standard_output(io.out, kStandardOutputLabel);
      result = convert_by_table(*opened.source, run, job.output, standard_output, files, job.label);
    } else if (job.output.empty()) {
      if (io.out_closed) throw FileError("cannot write", kStandardOutputLabel, EBADF);
      DescriptorSink sink(io.out, kStandardOutputLabel);
      result = ConvertTables(*opened.source, sink, run);
    } else {
      AtomicFile sink(job.output);
      result = ConvertTables(*opened.source, sink, run);
      if (const std::optional<std::string> refusal = files.commit(sink, job.label, job.output_id)) {
        job.failed = true;
        job.messages.push_back(label + ": " + *refusal + "; nothing written");
        return;
      }
    }
    for (const Warning& warning : result.warnings) {
      const std::string where = warning.line == 0 ? label : label + ":" + std::to_string(warning.line);
      job.messages.push_back(where + ": warning: " +
                             describe(warning, result.encoding));
    }
    if (result.more_warnings > 0)
      job.messages.push_back(label + ": warning: " + std::to_string(result.more_warnings) +
                             " more warnings are not shown");
    for (const std::string& warning : after)
      job.messages.push_back(label + ": warning: " + warning);
    if (!result.complete()) {
      job.failed = true;
      job.messages.push_back(label + ":" + std::to_string(result.line) + ": " + vemaru::describe(result) +
                             "; the conversion stopped at this line");
    }
  } catch (const FileError& e) {
    job.failed = true;
    // Standard output closed early (a pager or head quit): stop without a word.
    if (job.output.empty() && e.error() == EPIPE) return;
    job.messages.push_back(label + ": " + describe(e, job));
  } catch (const LineError& e) {
    job.failed = true;
    job.messages.push_back(label + ":" + std::to_string(e.line) + ": " + e.what());
  } catch (const std::exception& e) {
    job.failed = true;
    job.messages.push_back(label + ": " + e.what());
  }
}

// The absolute, normal form of a name, against the working folder cwd.
std::string normal_name(const std::string& name, const std::filesystem::path& cwd) {
  const std::filesystem::path path = path_of(name);
  std::error_code error;
  // A name with a drive but no root ("C:x") is resolved by the system.
  const std::filesystem::path whole = path.is_absolute()  ? path
                                      : path.has_root_name() ? std::filesystem::absolute(path, error)
                                                             : cwd / path;
  if (error || cwd.empty()) return name;
  return utf8_of(whole.lexically_normal());
}

// A name with its ASCII letters in small case.
std::string folded(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// The folder and the last part of a normal name.
std::pair<std::string, std::string> folder_and_name(const std::string& normal) {
  const std::filesystem::path path = path_of(normal);
  const std::filesystem::path folder = path.parent_path();
  return {folder.empty() ? std::string(".") : utf8_of(folder), utf8_of(path.filename())};
}

// Names each job's outputs and looks at what its names name, on threads;
// with sizes, also how large each source is (for the progress shown).
void plan_outputs(std::vector<Job>& jobs, const Arguments& a, const Io& io, unsigned threads, bool sizes) {
  const bool several = a.sources.size() > 1 || a.directory;
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  for_each_on(threads, jobs.size(), [&](std::size_t i) {
    Job& job = jobs[i];
    if (several) {
      job.output = output_beside(job.source, a.directory, extension_of(a.form));
    } else if (a.output && *a.output != "-") {
      job.output = *a.output;
    } else if (a.form == Form::xlsx && io.out_is_terminal) {
      // A workbook is no text for a terminal: it goes beside its source, as
      // among several.
      if (a.output || job.source == "-")
        job.refusal = "will not write a workbook to standard output: it is a terminal (give -o FILE)";
      else
        job.output = output_beside(job.source, std::nullopt, ".xlsx");
    }
    if (a.split) {
      // NAME-1.csv ... where NAME.csv would go, or named after -o FILE.
      job.stem = job.output.empty() ? output_beside(job.source, std::nullopt, "")
                                    : utf8_of(path_of(job.output).replace_extension());
      // The first file stands for all in the checks of outputs.
      job.output = split_name(job.stem, 1, extension_of(a.form));
    }
    // Standard input counts by the file it reads, when it reads one.
    if (job.source == "-") {
      job.source_id = regular_file_id(io.in);
    } else {
      job.source_id = file_id(job.source);
      if (sizes) job.size = regular_file_size(job.source).value_or(0);
    }
    if (!job.output.empty()) {
      job.output_id = file_id(job.output);
      job.output_key = normal_name(job.output, cwd);
    }
  });
}

// Refuses outputs that are a source, or that two sources would share.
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
    if (job.output.empty()) {
      if (!standard_output_read) {
        standard_output = regular_file_id(io.out);
        standard_output_read = true;
      }
      if (standard_output && sources.count(*standard_output))
        job.refusal = "standard output is the source itself; nothing written";
      continue;
    }
    const std::optional<FileId>& id = job.output_id;
    if (id && sources.count(*id)) {
      job.refusal = refused_as_source(job.output);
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
      auto [similar, fresh_fold] = by_folded_name.emplace(folder + '/' + folded(name), i);
      if (!fresh_fold) {
        auto [known, unknown] = folders_fold.emplace(folder, false);
        if (unknown) known->second = folds_case(folder);
        if (known->second) {
          other = similar->second;
          fresh = false;
        }
      }
    }
    if (!fresh) job.refusal = refused_as_output_of(job.output, jobs[other].label);
  }
}

std::vector<Job> plan(const Arguments& a) {
  std::vector<Job> jobs(a.sources.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].source = a.sources[i];
    jobs[i].label = a.sources[i] == "-" ? kStandardInputLabel : a.sources[i];
  }
  return jobs;
}

// Tells whether progress may be shown: on a terminal, unless asked not to.
bool shows_progress(const Arguments& a, const Io& io) { return io.err_is_terminal && !a.quiet; }

unsigned cores_for(const Arguments& a) { return a.jobs ? a.jobs : std::max(1u, std::thread::hardware_concurrency()); }

int convert_all(std::vector<Job>& jobs, const Arguments& a, const Io& io, RunFiles& files) {
  std::uint64_t total_bytes = 0;
  for (const Job& job : jobs) total_bytes += job.size;
  constexpr std::uint64_t kProgressBytes = 16u << 20;
  constexpr std::size_t kProgressFiles = 8;
  Progress progress(io.err,
                    shows_progress(a, io) && (jobs.size() > kProgressFiles || total_bytes > kProgressBytes),
                    total_bytes, jobs.size());

  const unsigned cores = cores_for(a);
  unsigned workers = static_cast<unsigned>(std::min<std::size_t>(cores, jobs.size()));
  // Workbooks share the files the process may open: only so many are made at once.
  if (a.form == Form::xlsx) workers = std::min(workers, workbooks_at_once());
  // Cores left over by too few sources go into converting each one.
  Options options = a.options;
  options.threads = std::max(1u, cores / std::max(1u, workers));

  std::mutex mutex;
  std::condition_variable done_changed;
  std::vector<char> done(jobs.size(), 0);
  std::size_t next = 0;
  auto worker = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(mutex);
        if (next == jobs.size()) return;
        i = next++;
      }
      if (jobs[i].refusal.empty()) {
        convert(jobs[i], a, options, io, progress, files);
      } else {
        jobs[i].failed = true;
        jobs[i].messages.push_back(printable_name(jobs[i].label) + ": " + jobs[i].refusal);
      }
      progress.file_done();
      {
        std::lock_guard lock(mutex);
        done[i] = 1;
      }
      done_changed.notify_one();
    }
  };

  std::vector<std::thread> threads;
  for (unsigned t = 0; t < workers; ++t) threads.emplace_back(worker);

  // Messages come out in the order of the sources, whatever order the jobs end in.
  int status = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    {
      std::unique_lock lock(mutex);
      while (!done[i]) {
        lock.unlock();
        progress.draw();
        lock.lock();
        done_changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return done[i] != 0; });
      }
    }
    if (!jobs[i].messages.empty()) {
      progress.clear();
      for (const std::string& m : jobs[i].messages) write_text(io.err, m + "\n");
    }
    if (jobs[i].failed) status = 1;
  }
  for (std::thread& t : threads) t.join();
  // The whole, shown once complete, then gone.
  progress.draw();
  progress.clear();
  return status;
}

}  // namespace

int run(const std::vector<std::string>& args, const Io& io) {
  Arguments a;
  try {
    a = parse_arguments(args);
  } catch (const UsageError& e) {
    write_text(io.err, "vemaru-csv: " + e.message + "\nTry 'vemaru-csv --help' for more information.\n");
    return 2;
  }
  if (a.help || a.version) {
    const std::string text = a.help ? help_text() : std::string("vemaru-csv ") + kVersion + "\n";
    errno = EBADF;
    if (!io.out_closed && write_text(io.out, text)) return 0;
    write_text(io.err, std::string("vemaru-csv: cannot write standard output: ") + std::strerror(errno) + "\n");
    return 1;
  }
  std::vector<Job> jobs = plan(a);
  plan_outputs(jobs, a, io, cores_for(a), shows_progress(a, io));
  RunFiles files;
  check_outputs(jobs, io, files);
  return convert_all(jobs, a, io, files);
}

}  // namespace vemaru::cli
