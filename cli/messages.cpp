#include "messages.h"

#include <string>

#include "outputs/names.h"
#include "vemaru/conversion.h"

namespace vemaru::cli {

void report(Job& job, const Converted& converted) {
  const std::string label = printable_name(job.label);
  if (converted.refusal) {
    job.failed = true;
    job.messages.push_back(label + ": " + *converted.refusal + "; nothing written");
    return;
  }
  const Result& result = converted.result;
  for (const Warning& warning : result.warnings) {
    const std::string where =
        warning.line == 0 ? label : label + ":" + std::to_string(warning.line);
    job.messages.push_back(where + ": warning: " + describe(warning, result.encoding));
  }
  if (result.more_warnings > 0)
    job.messages.push_back(label + ": warning: " + std::to_string(result.more_warnings) +
                           " more warnings are not shown");
  for (const std::string& note : converted.notes)
    job.messages.push_back(label + ": warning: " + note);
  if (!result.complete()) {
    job.failed = true;
    job.messages.push_back(label + ":" + std::to_string(result.line) + ": " +
                           vemaru::describe(result) + "; the conversion stopped at this line");
  }
}

std::string describe(const FileError& e, const Job& job) {
  if (e.path() == job.source || e.path() == job.label) return e.action() + ": " + e.reason();
  if (e.path() == kStandardOutputLabel) return e.action() + " " + e.path() + ": " + e.reason();
  return e.action() + " " + quoted_name(e.path()) + ": " + e.reason();
}

}  // namespace vemaru::cli
