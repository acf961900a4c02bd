#include "batch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "messages.h"
#include "outputs/convert_file.h"
#include "outputs/names.h"
#include "outputs/table_outputs.h"
#include "progress.h"
#include "vemaru/process.h"
#include "walk.h"

namespace vemaru::cli {
namespace {

void convert(Job& job, const Options& options, const Io& io, Progress& progress, RunFiles& files) {
  try {
    OpenedSource opened =
        job.source == "-" ? descriptor_source(io.in, kStandardInputLabel) : open_source(job.source);
    // The file as it is read: its name may have been turned into another file
    // since the outputs were planned.
    if (opened.id) files.add_source(*opened.id);
    Options run = options;
    run.on_read = [&progress](std::int64_t bytes) { progress.add_bytes(bytes); };
    if (job.to.output.empty() && job.to.stem.empty() && io.out_closed)
      throw FileError("cannot write", kStandardOutputLabel, EBADF);
    DescriptorSink standard_output(io.out, kStandardOutputLabel);
    report(job, convert_file(*opened.source, run, job.to, standard_output, files, job.label));
  } catch (const FileError& e) {
    job.failed = true;
    // Standard output closed early (a pager or head quit): stop without a word.
    if (job.to.output.empty() && e.error() == EPIPE) return;
    job.messages.push_back(printable_name(job.label) + ": " + describe(e, job));
  } catch (const LineError& e) {
    job.failed = true;
    job.messages.push_back(printable_name(job.label) + ":" + std::to_string(e.line) + ": " +
                           e.what());
  } catch (const std::exception& e) {
    job.failed = true;
    job.messages.push_back(printable_name(job.label) + ": " + e.what());
  }
}

}  // namespace

bool shows_progress(const Arguments& a, const Io& io) { return io.err_is_terminal && !a.quiet; }

unsigned cores_for(const Arguments& a) {
  return a.jobs ? a.jobs : std::max(1u, std::thread::hardware_concurrency());
}

int convert_all(std::vector<Job>& jobs, const Arguments& a, const Io& io, RunFiles& files) {
  std::uint64_t total_bytes = 0;
  for (const Job& job : jobs) total_bytes += job.size;
  constexpr std::uint64_t kProgressBytes = 16u << 20;
  constexpr std::size_t kProgressFiles = 8;
  Progress progress(
      io.err,
      shows_progress(a, io) && (jobs.size() > kProgressFiles || total_bytes > kProgressBytes),
      total_bytes, jobs.size());

  const unsigned cores = cores_for(a);
  unsigned workers = static_cast<unsigned>(std::min<std::size_t>(cores, jobs.size()));
  // Workbooks share the files the process may open: only so many are made at once.
  if (a.form == Form::xlsx) workers = std::min(workers, workbooks_at_once());
  // Cores left over by too few sources go into converting each one.
  Options options = a.options;
  options.threads = std::max(1u, cores / std::max(1u, workers));

  int status = 0;
  run_in_order(
      workers, jobs.size(),
      [&](std::size_t i) {
        Job& job = jobs[i];
        if (job.refusal.empty()) {
          convert(job, options, io, progress, files);
        } else {
          job.failed = true;
          job.messages.push_back(printable_name(job.label) + ": " + job.refusal);
        }
        progress.file_done();
      },
      // Messages come out in the order of the sources, whatever order the jobs end in.
      [&](std::size_t i) {
        if (!jobs[i].messages.empty()) {
          progress.clear();
          for (const std::string& m : jobs[i].messages) write_text(io.err, m + "\n");
        }
        if (jobs[i].failed) status = 1;
      },
      [&] { progress.draw(); }, std::chrono::milliseconds(100));
  // The whole, shown once complete, then gone.
  progress.draw();
  progress.clear();
  return status;
}

}  // namespace vemaru::cli
