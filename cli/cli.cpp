#include "cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "arguments.h"
#include "progress.h"
#include "table_outputs.h"
#include "vemaru/conversion.h"
#include "vemaru/files.h"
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
};

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> file_id(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

void write_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The CSV's path for a source converted among several, or with -d.
std::string output_beside(const std::string& source, const std::optional<std::string>& directory,
                          const std::string& extension = ".csv") {
  const std::filesystem::path path(source);
  std::filesystem::path folder = directory ? std::filesystem::path(*directory) : path.parent_path();
  const std::string name = path.stem().string() + extension;
  if (folder.empty()) return name;
  return (folder / name).string();
}

// Counts what a source yields for the progress bar, taking back a reread.
class CountingSource final : public Source {
 public:
  CountingSource(Source& inner, Progress& progress) : inner_(inner), progress_(progress) {}
  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t n = inner_.read(buffer, size);
    count_.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed);
    progress_.add_bytes(static_cast<std::int64_t>(n));
    return n;
  }
  bool rewind() override {
    if (!inner_.rewind()) return false;
    progress_.add_bytes(-count_.exchange(0));
    return true;
  }
  void release_history() override { inner_.release_history(); }
  bool reads_at_offsets() const override { return inner_.reads_at_offsets(); }
  std::size_t read_at(char* buffer, std::size_t size, std::uint64_t offset) override {
    const std::size_t n = inner_.read_at(buffer, size, offset);
    count_.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed);
    progress_.add_bytes(static_cast<std::int64_t>(n));
    return n;
  }

 private:
  Source& inner_;
  Progress& progress_;
  std::atomic<std::int64_t> count_{0};  // read_at() counts from several threads
};

// Puts a file error in the words of a message about one source.
std::string describe(const FileError& e, const Job& job) {
  if (e.path() == job.source || e.path() == job.label) return e.action() + ": " + e.reason();
  if (e.path() == kStandardOutputLabel) return e.action() + " " + e.path() + ": " + e.reason();
  return e.action() + " '" + e.path() + "': " + e.reason();
}

std::set<FileId> source_ids(const std::vector<Job>& jobs, const Io& io) {
  std::set<FileId> sources;
  // Standard input counts by the file it reads, when it reads one.
  for (const Job& job : jobs)
    if (auto id = job.source == "-" ? file_id(io.in) : file_id(job.source)) sources.insert(*id);
  return sources;
}

void convert(Job& job, const Arguments& a, const Options& options, const Io& io, Progress& progress,
             const std::set<FileId>& sources) {
  try {
    FileSource file = job.source == "-" ? FileSource::descriptor(io.in, kStandardInputLabel)
                                        : FileSource(job.source);
    CountingSource source(file, progress);
    // Only a large regular file is worth more threads; a pipe is read as it comes.
    Options run = options;
    constexpr long long kThreadedBytes = 4ll << 20;
    if (file.size() < kThreadedBytes) run.threads = 1;
    Result result;
    if (!job.stem.empty() || a.xlsx) {
      const auto is_source = [&](const std::string& path) {
        const auto id = file_id(path);
        return id && sources.count(*id) != 0;
      };
      DescriptorSink standard_output(io.out, kStandardOutputLabel);
      result = convert_by_table(source, run, job.stem, job.output, standard_output, is_source);
    } else if (job.output.empty()) {
      DescriptorSink sink(io.out, kStandardOutputLabel);
      result = ConvertTables(source, sink, run);
    } else {
      AtomicFile sink(job.output);
      result = ConvertTables(source, sink, run);
      sink.commit();
    }
    if (!result.complete()) {
      job.failed = true;
      job.messages.push_back(job.label + ":" + std::to_string(result.line) + ": " +
                             vemaru::describe(result) + "; the conversion stopped at this line");
    }
  } catch (const FileError& e) {
    job.failed = true;
    // Standard output closed early (a pager or head quit): stop without a word.
    if (job.output.empty() && e.error() == EPIPE) return;
    job.messages.push_back(job.label + ": " + describe(e, job));
  } catch (const std::exception& e) {
    job.failed = true;
    job.messages.push_back(job.label + ": " + e.what());
  }
}

// Refuses outputs that are a source, or that two sources would share.
void check_outputs(std::vector<Job>& jobs, const Io& io, const std::set<FileId>& sources) {
  std::map<std::string, std::size_t> by_name;
  std::map<FileId, std::size_t> by_id;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Job& job = jobs[i];
    if (job.output.empty()) {
      if (auto id = file_id(io.out); id && sources.count(*id))
        job.refusal = "standard output is the source itself; nothing written";
      continue;
    }
    const auto id = file_id(job.output);
    if (id && sources.count(*id)) {
      job.refusal = "will not write '" + job.output + "': it is a source";
      continue;
    }
    std::error_code error;
    std::string name = std::filesystem::absolute(job.output, error).lexically_normal().string();
    if (error) name = job.output;
    auto [named, fresh_name] = by_name.emplace(name, i);
    std::size_t other = named->second;
    bool fresh = fresh_name;
    if (fresh && id) {
      auto [same, fresh_id] = by_id.emplace(*id, i);
      other = same->second;
      fresh = fresh_id;
    }
    if (!fresh)
      job.refusal = "will not write '" + job.output + "': it is also the output of '" +
                    jobs[other].label + "'";
  }
}

std::vector<Job> plan(const Arguments& a) {
  std::vector<Job> jobs;
  const bool several = a.sources.size() > 1 || a.directory;
  for (const std::string& source : a.sources) {
    Job job;
    job.source = source;
    job.label = source == "-" ? kStandardInputLabel : source;
    if (several) {
      job.output = output_beside(source, a.directory, a.xlsx ? ".xlsx" : ".csv");
    } else if (a.output && *a.output != "-") {
      job.output = *a.output;
    }
    if (a.split) {
      // NAME-1.csv ... where NAME.csv would go, or named after -o FILE.
      job.stem = job.output.empty()
                     ? output_beside(source, std::nullopt, "")
                     : std::filesystem::path(job.output).replace_extension().string();
      // The first file stands for all in the checks of outputs.
      job.output = split_name(job.stem, 1);
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

int convert_all(std::vector<Job>& jobs, const Arguments& a, const Io& io, const std::set<FileId>& sources) {
  std::uint64_t total_bytes = 0;
  for (const Job& job : jobs) {
    struct stat st {};
    if (job.source != "-" && ::stat(job.source.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      total_bytes += static_cast<std::uint64_t>(st.st_size);
  }
  constexpr std::uint64_t kProgressBytes = 16u << 20;
  constexpr std::size_t kProgressFiles = 8;
  Progress progress(io.err, io.err_is_terminal && !a.quiet &&
                                (jobs.size() > kProgressFiles || total_bytes > kProgressBytes),
                    total_bytes, jobs.size());

  const unsigned cores = a.jobs ? a.jobs : std::max(1u, std::thread::hardware_concurrency());
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(cores, jobs.size()));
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
        convert(jobs[i], a, options, io, progress, sources);
      } else {
        jobs[i].failed = true;
        jobs[i].messages.push_back(jobs[i].label + ": " + jobs[i].refusal);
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
  if (a.help) {
    write_text(io.out, help_text());
    return 0;
  }
  if (a.version) {
    write_text(io.out, std::string("vemaru-csv ") + kVersion + "\n");
    return 0;
  }
  std::vector<Job> jobs = plan(a);
  const std::set<FileId> sources = source_ids(jobs, io);
  check_outputs(jobs, io, sources);
  return convert_all(jobs, a, io, sources);
}

}  // namespace vemaru::cli
