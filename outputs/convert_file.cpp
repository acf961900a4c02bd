/*
 * Sends one source to one of three places: a file per table when a stem is set, the caller's
 * standard output when no output name is set, or else an AtomicFile that RunFiles is asked to
 * commit. The last two share convert_into, which picks the sink for the form.
 */
#include "outputs/convert_file.h"

#include <optional>
#include <utility>

#include "outputs/table_outputs.h"
#include "vemaru/records.h"

namespace vemaru {

const char* extension_of(Form form) {
  switch (form) {
    case Form::csv:
      return ".csv";
    case Form::xlsx:
      return ".xlsx";
    case Form::json:
      return ".json";
    case Form::jsonl:
      return ".jsonl";
  }
  return ".csv";
}

namespace {

// Converts into out in the form asked for; a workbook is built once the
// source is read, and then copied to out.
Result convert_into(Source& source, const Options& options, Form form, Sink& out) {
  switch (form) {
    case Form::csv:
      return ConvertTables(source, out, options);
    case Form::xlsx: {
      WorkbookSink workbook;
      const Result result = ConvertTables(source, workbook, options);
      // Until here out has received nothing, so an exception from ConvertTables leaves it
      // untouched.
      workbook.commit(out);
      return result;
    }
    case Form::json: {
      JsonSink json(out);
      const Result result = ConvertTables(source, json, options);
      // Runs even when result holds a failure; only an exception skips it.
      json.finish();
      return result;
    }
    case Form::jsonl: {
      JsonLinesSink json(out);
      const Result result = ConvertTables(source, json, options);
      json.finish();
      return result;
    }
  }
  return {};
}

}  // namespace

Converted convert_file(Source& source, const Options& options, const Destination& to,
                       Sink& standard_output, RunFiles& files, const std::string& label) {
  Converted converted;
  // A stem wins: with both set, output is not used.
  if (!to.stem.empty()) {
    converted.result = convert_split(source, options, to.stem, extension_of(to.form), files, label,
                                     converted.notes);
    return converted;
  }
  if (to.output.empty()) {
    converted.result = convert_into(source, options, to.form, standard_output);
    return converted;
  }
  // Optional, so that the try covers the opening alone: a FileError from the conversion or the
  // commit is not turned into an OutputError.
  std::optional<AtomicFile> file;
  try {
    file.emplace(to.output, to.sync);
  } catch (const FileError& e) {
    throw OutputError(e);
  }
  converted.result = convert_into(source, options, to.form, *file);
  converted.refusal = files.commit(*file, label, to.planned);
  return converted;
}

}  // namespace vemaru
