// Records as cells, for the outputs that are not CSV: a conversion hands a
// RecordSink each table's records, cell by cell, and the JSON writers here
// (or a workbook, or a file for each table) make their bytes from them. No
// output reads another output's bytes back.
//
// Cells are UTF-8 whatever the source's encoding, trimmed and joined as in the
// CSV, without its quoting; a sequence that is no character of the source's
// encoding is U+FFFD, with the warning that names its line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vemaru/conversion.h"
#include "vemaru/streams.h"

namespace vemaru {

// Takes the records of a conversion, table by table. Only tables with at least
// one record are told; tables come in the order of their lines.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Tells that the records of a table follow; line is the first source line of
  // its first record.
  virtual void begin_table(std::uint64_t line) = 0;
  // Takes one record of the table begun last: its count cells, and the first
  // source line of the row it was read from.
  virtual void record(std::uint64_t line, const std::string_view* cells, std::size_t count) = 0;
  // Tells that the table begun last has no more records.
  virtual void end_table() = 0;
};

// Reads the source to its end (or to a failure) as ConvertTables does, handing
// the records to output, on one thread. Options::to and
// Options::escape_formulas do not apply.
Result ConvertTables(Source& source, RecordSink& output, const Options& options);

// Writes the tables as one JSON array, each table an object
// {"line": FIRST_LINE, "records": [[cell, ...], ...]}, in UTF-8.
class JsonSink final : public RecordSink {
 public:
  explicit JsonSink(Sink& out) : out_(out) {}

  void begin_table(std::uint64_t line) override;
  void record(std::uint64_t line, const std::string_view* cells, std::size_t count) override;
  void end_table() override;
  // Closes the array (an empty one when no table came) and hands what is buffered to out.
  void finish();

 private:
  void flush_if_full();

  Sink& out_;
  std::string buffer_;
  std::size_t tables_ = 0;
  std::size_t records_ = 0;  // of the table in progress
};

// Writes one JSON object a line for each record,
// {"table": K, "line": L, "cells": [cell, ...]}, K counted from 1 and L the
// record's first source line, in UTF-8; memory stays the same however many
// records come.
class JsonLinesSink final : public RecordSink {
 public:
  // Counts tables from first_table.
  explicit JsonLinesSink(Sink& out, std::size_t first_table = 1)
      : out_(out), table_(first_table - 1) {}

  void begin_table(std::uint64_t line) override;
  void record(std::uint64_t line, const std::string_view* cells, std::size_t count) override;
  void end_table() override;
  // Hands what is buffered to out.
  void finish();

 private:
  Sink& out_;
  std::string buffer_;
  std::size_t table_;
};

// Appends text (UTF-8) to out as a JSON string, quotes included.
void append_json_string(std::string_view text, std::string& out);

}  // namespace vemaru
