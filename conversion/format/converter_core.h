// The converter behind vemaru::Converter: bytes in pieces of any size become
// lines, the lines rows, and the rows records.
//
// feed() cuts the bytes into physical lines (a leading byte-order mark and a
// final 0x1A dropped, a line that a piece leaves open held for the next),
// scan_lines() classifies them with their bars, and the format's rules gather
// content lines into pendingLines and flush them as records at separators and
// bottom borders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grid/reader.h"
#include "lines/long_line.h"
#include "records/record_writer.h"
#include "format/row_assembler.h"
#include "lines/scan.h"
#include "vemaru/conversion.h"

namespace vemaru::detail {

class ConverterCore {
 public:
  // A converter of a whole source, or (piece) of a piece of one that starts at
  // a line start after its first bytes: no byte-order mark is looked for or
  // written there.
  ConverterCore(Encoding source_encoding, const Options& options, Sink& sink, bool piece = false);
  ConverterCore(const ConverterCore&) = delete;
  ConverterCore& operator=(const ConverterCore&) = delete;

  // Takes the next bytes; returns false once stopped(), after which further
  // bytes are ignored.
  bool feed(std::string_view bytes);
  // Ends the source, writes what is buffered and returns the outcome.
  Result finish();
  // Hands what is buffered to the sink, without ending the source.
  void flush_output() { writer_.flush(); }

  // Tells whether the conversion stopped on a failure.
  bool stopped() const { return stopped_; }
  // Tells whether nothing is held back: the next byte starts a line.
  bool at_line_start() const;
  // Counts lines that were passed over elsewhere and change nothing else.
  void count_lines(std::uint64_t lines) { result_.lines += lines; }
  // Starts again as a fresh converter of a piece (see the constructor), for
  // the next bytes; keeps the room its buffers took.
  void restart_piece();
  // Takes over from a converter of the piece that follows what this one has
  // read: its CSV, its counts and the row it left in progress. This one has
  // no row in progress; the piece's lines are numbered from its first.
  void adopt(ConverterCore& piece, std::string_view csv);

  Encoding encoding() const { return encoding_; }
  bool one_line() const { return one_line_; }
  std::size_t long_line_bytes() const { return long_line_bytes_; }
  // Sets the line length past which lines are read in a streaming way; tests
  // lower it to reach that path with small inputs.
  void set_long_line_bytes(std::size_t bytes) { long_line_bytes_ = bytes; }
  // Tells whether the grid reading takes the lines (it holds whole tables,
  // so it runs on one thread).
  bool grid() const { return grid_ != nullptr; }
  // Sets how much of a table the grid reading holds before it streams; for tests.
  void set_grid_hold_bytes(std::size_t bytes) {
    if (grid_) grid_->set_hold_bytes(bytes);
  }

 private:
  std::string_view take_bom(std::string_view bytes);
  void end_bom_search(bool found);
  void consume(std::string_view bytes);
  void split_lines(std::string_view bytes);
  void split_part(std::string_view bytes);
  void hold(std::string_view piece);
  void end_line();
  void finish_long_line();
  void on_scanned(const unsigned char* base, const LineInfo& info);
  void on_line_of_kind(LineKind kind, std::string_view line, const std::uint32_t* bars_at,
                       std::size_t bar_count, std::uint32_t shift, bool special,
                       const LongLine* long_line);
  void flush();
  void grid_done(std::optional<RowFailure> failure);
  void stop(Failure failure, std::uint64_t line, std::string detail);

  const Encoding encoding_;
  const bool one_line_;
  RecordWriter writer_;
  const OutputEncoding to_;
  const std::optional<Joiner> joiner_;  // what joins the pieces of a cell, when anything does
  std::unique_ptr<GridReader> grid_;    // the grid reading takes every line instead
  std::size_t long_line_bytes_ = kLongLineBytes;

  PendingLines pendingLines;  // the content lines of the row in progress
  BarTable bars_;
  Result result_;
  bool stopped_ = false;

  bool bom_pending_ = false;
  std::string start_;  // the first bytes while they may be a byte-order mark
  bool eof_mark_held_ = false;
  bool after_cr_ = false;  // the last piece ended in CR: an LF next belongs to it
  std::string carry_;      // the start of a line that the last piece left open
  std::optional<LongLineReader> long_reader_;
  LineScan scan_;                         // the lines of the piece in hand
  std::vector<std::uint32_t> head_bars_;  // the bars of a long line's head
  std::vector<std::uint64_t> invalid_lines_;  // of the row being flushed
};

// The encoding of the CSV for a source in the given encoding.
Encoding output_encoding(Encoding source, OutputEncoding to);

}  // namespace vemaru::detail
