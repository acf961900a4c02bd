#include "converter_core.h"

#include <cstring>
#include <utility>

namespace vemaru::detail {

Encoding output_encoding(Encoding source, OutputEncoding to) {
  switch (to) {
    case OutputEncoding::source:
      return source;
    case OutputEncoding::cp932:
      return Encoding::cp932;
    case OutputEncoding::utf8:
    case OutputEncoding::utf8_bom:
      return Encoding::utf8;
  }
  return source;
}

ConverterCore::ConverterCore(Encoding source_encoding, const Options& options, Sink& sink,
                             bool piece)
    : encoding_(source_encoding),
      one_line_(options.one_line),
      writer_(sink, source_encoding, output_encoding(source_encoding, options.to)),
      to_(options.to),
      joiner_(joiner_for(source_encoding, options)) {
  result_.encoding = source_encoding;
  if (options.tables == Tables::any) grid_ = std::make_unique<GridReader>(source_encoding, one_line_, *joiner_, writer_);
  if (piece) return;
  if (to_ == OutputEncoding::utf8_bom) writer_.write_bom();
  // Only a UTF-8 source can open with a byte-order mark.
  bom_pending_ = source_encoding == Encoding::utf8;
}

// Looks at the first bytes of a UTF-8 source for its byte-order mark.
std::string_view ConverterCore::take_bom(std::string_view bytes) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (!bytes.empty() && start_.size() < 3) {
    start_.push_back(bytes.front());
    bytes.remove_prefix(1);
    if (!kBom.starts_with(start_)) {
      end_bom_search(false);
      return bytes;
    }
  }
  if (start_.size() == 3) end_bom_search(true);
  return bytes;
}

void ConverterCore::end_bom_search(bool found) {
  bom_pending_ = false;
  result_.bom = found;
  if (found) {
    if (to_ == OutputEncoding::source) writer_.write_bom();
  } else {
    std::string held;
    held.swap(start_);
    split_lines(held);
  }
  start_.clear();
}

bool ConverterCore::feed(std::string_view bytes) {
  if (bytes.empty() || stopped_) return !stopped_;
  // A 0x1A that ends the source is the DOS end-of-file mark; a piece that ends
  // in one holds it back until more bytes show it is not the last.
  if (eof_mark_held_) {
    eof_mark_held_ = false;
    consume("\x1A");
  }
  if (bytes.back() == '\x1A') {
    eof_mark_held_ = true;
    bytes.remove_suffix(1);
  }
  consume(bytes);
  return !stopped_;
}

void ConverterCore::consume(std::string_view bytes) {
  if (bom_pending_) bytes = take_bom(bytes);
  if (!bom_pending_) split_lines(bytes);
}

void ConverterCore::restart_piece() {
  writer_.restart();
  pendingLines.clear();
  bars_.clear();
  result_ = Result{};
  result_.encoding = encoding_;
  stopped_ = false;
  bom_pending_ = false;
  start_.clear();
  eof_mark_held_ = false;
  after_cr_ = false;
  carry_.clear();
  long_reader_.reset();
}

bool ConverterCore::at_line_start() const {
  return !stopped_ && !bom_pending_ && !eof_mark_held_ && !after_cr_ && carry_.empty() &&
         !long_reader_;
}

void ConverterCore::adopt(ConverterCore& piece, std::string_view csv) {
  writer_.write_made(csv);
  const std::uint64_t before = result_.lines;
  result_.lines += piece.result_.lines;
  result_.records += piece.result_.records;
  result_.box_characters |= piece.result_.box_characters;
  for (Warning warning : piece.result_.warnings) {
    warning.line += before;
    result_.warn(warning);
  }
  result_.more_warnings += piece.result_.more_warnings;
  pendingLines = std::move(piece.pendingLines);
  for (PendingLine& line : pendingLines.lines) line.number += before;
  // The piece started right after a line end; an LF there would have
  // belonged to this converter's last line.
  after_cr_ = piece.after_cr_;
  if (piece.stopped_)
    stop(piece.result_.failure, before + piece.result_.line, std::move(piece.result_.detail));
}

Result ConverterCore::finish() {
  if (bom_pending_) end_bom_search(false);
  // The line that the source ends without a line end.
  if (!stopped_ && (!carry_.empty() || long_reader_)) end_line();
  if (grid_ && !stopped_) grid_done(grid_->finish());
  // A table without its bottom border: the format writes no record for the
  // row in progress.
  if (!stopped_ && pendingLines.count() > 0)
    result_.warn({Warning::Kind::row_not_closed, pendingLines.lines.front().number});
  writer_.end_table();
  writer_.flush();
  return result_;
}

// Cuts bytes into lines at CR LF, LF and CR, holding a line that the bytes
// leave open for the next call.
void ConverterCore::split_lines(std::string_view bytes) {
  // A scan's table holds every line it finds, so a large piece goes in
  // parts (a piece of empty lines would otherwise take 24 bytes a byte);
  // the line cut between two parts is held like any other.
  constexpr std::size_t kPart = 16 * 1024;
  while (bytes.size() > kPart) {
    split_part(bytes.substr(0, kPart));
    bytes.remove_prefix(kPart);
  }
  split_part(bytes);
}

namespace {

const unsigned char* find_line_end(const unsigned char* p, const unsigned char* end) {
  auto lf =
      static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  auto cr = static_cast<const unsigned char*>(
      std::memchr(p, '\r', static_cast<std::size_t>((lf ? lf : end) - p)));
  return cr ? cr : (lf ? lf : end);
}

}  // namespace

void ConverterCore::split_part(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  if (after_cr_ && p < end) {
    after_cr_ = false;
    if (*p == '\n') ++p;
  }
  if (p == end || stopped_) return;
  if (!carry_.empty() || long_reader_) {
    // The held line ends at the first line end here.
    const unsigned char* line_end = find_line_end(p, end);
    hold(
        std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(line_end - p)));
    if (line_end == end) return;
    end_line();
    p = line_end + 1;
    if (*line_end == '\r') {
      if (p == end) {
        after_cr_ = true;
        return;
      }
      if (*p == '\n') ++p;
    }
    if (p == end) return;
  }
  const std::size_t size = static_cast<std::size_t>(end - p);
  const std::size_t rest = scan_lines(encoding_, p, size, scan_);
  for (const LineInfo& line : scan_.lines) {
    if (stopped_) return;
    on_scanned(p, line);
  }
  if (stopped_) return;
  if (rest < size) {
    hold(std::string_view(reinterpret_cast<const char*>(p + rest), size - rest));
  } else if (p[size - 1] == '\r') {
    after_cr_ = true;
  }
}

// Keeps the start of a line whose end is not yet in sight. A line that grows
// too long to hold goes to the long-line reader, and carry keeps only the few
// bytes of a character that the next piece may finish.
void ConverterCore::hold(std::string_view piece) {
  carry_.append(piece);
  if (!long_reader_) {
    if (carry_.size() <= long_line_bytes_) return;
    long_reader_.emplace(encoding_);
  }
  carry_.erase(0, long_reader_->feed(carry_, false));
}

// Ends the line held in carry (or in the long-line reader).
void ConverterCore::end_line() {
  if (!long_reader_) {
    carry_.push_back('\n');
    auto p = reinterpret_cast<const unsigned char*>(carry_.data());
    scan_lines(encoding_, p, carry_.size(), scan_);
    on_scanned(p, scan_.lines.front());
    carry_.clear();
    return;
  }
  long_reader_->feed(carry_, true);
  carry_.clear();
  finish_long_line();
}

void ConverterCore::finish_long_line() {
  LongLine line = long_reader_->finish();
  long_reader_.reset();
  ++result_.lines;
  if (line.classes != 0) result_.box_characters = true;
  if (grid_) return grid_done(grid_->take_prose());
  if (line.chars == 0) return;
  on_line_of_kind(kind_of(line.classes), line.head, nullptr, 0, 0, false, &line);
}

// Takes one line that scan_lines() found in the bytes at base.
void ConverterCore::on_scanned(const unsigned char* base, const LineInfo& info) {
  const std::size_t size = info.end - info.begin;
  std::string_view line(reinterpret_cast<const char*>(base + info.begin), size);
  if (size > long_line_bytes_) {
    // Read as a line fed in pieces would be: only its head is kept.
    long_reader_.emplace(encoding_);
    long_reader_->feed(line, true);
    finish_long_line();
    return;
  }
  ++result_.lines;
  if (info.classes != 0) result_.box_characters = true;
  if (grid_) return grid_done(grid_->take_line(line, result_.lines));
  const LineKind kind = kind_of(info.classes);
  if (kind != LineKind::content) {
    on_line_of_kind(kind, {}, nullptr, 0, 0, false, nullptr);
    return;
  }
  // Spaces off both ends; the bars move with the start.
  std::size_t first = 0;
  while (line[first] == ' ') ++first;
  std::size_t last = size;
  while (line[last - 1] == ' ') --last;
  on_line_of_kind(kind, line.substr(first, last - first), scan_.bars.data() + info.first_bar,
                  info.bar_count, static_cast<std::uint32_t>(info.begin + first), info.special,
                  nullptr);
}

void ConverterCore::on_line_of_kind(LineKind kind, std::string_view line,
                                    const std::uint32_t* bars_at, std::size_t bar_count,
                                    std::uint32_t shift, bool special, const LongLine* long_line) {
  switch (kind) {
    case LineKind::top_border:
      writer_.end_table();
      if (pendingLines.count() > 0) result_.warn({Warning::Kind::rows_dropped, pendingLines.lines.front().number});
      pendingLines.clear();
      bars_.clear();
      break;
    case LineKind::bottom_border:
      flush();
      writer_.end_table();
      break;
    case LineKind::separator:
      if (!one_line_) flush();
      break;
    case LineKind::content: {
      if (one_line_) {
        pendingLines.clear();
      } else if (pendingLines.count() >= static_cast<std::size_t>(kMaxRowLines)) {
        stop(Failure::too_many_lines, result_.lines, {});
        return;
      }
      if (long_line) {
        // The head of a long line: its bars are found in what is kept.
        head_bars_.clear();
        auto p = reinterpret_cast<const unsigned char*>(line.data());
        find_bars(encoding_, p, p + line.size(), head_bars_);
        const bool has_special = line.find_first_of(",\"") != std::string_view::npos;
        PendingLine& added = pendingLines.add(line, result_.lines, head_bars_.data(),
                                              head_bars_.size(), 0, has_special);
        added.truncated = long_line->truncated;
        added.bar_past_limit = long_line->bar_past_limit;
        added.chars = long_line->chars;
      } else {
        pendingLines.add(line, result_.lines, bars_at, bar_count, shift, special);
      }
      if (one_line_) flush();
      break;
    }
    case LineKind::other:
      break;
  }
}

void ConverterCore::flush() {
  if (pendingLines.count() == 0) return;
  invalid_lines_.clear();
  auto failure = FlushRow(encoding_, pendingLines, bars_, writer_, joiner_ ? &*joiner_ : nullptr, &invalid_lines_);
  if (!failure) {
    ++result_.records;
    for (const std::uint64_t line : invalid_lines_) result_.warn({Warning::Kind::invalid_bytes, line});
    return;
  }
  stop(failure->failure, failure->line != 0 ? failure->line : result_.lines,
       std::move(failure->detail));
}

// Takes what the grid reading made of a line.
void ConverterCore::grid_done(std::optional<RowFailure> failure) {
  result_.records = grid_->records();
  std::vector<Warning>& warnings = grid_->warnings();
  for (const Warning& warning : warnings) result_.warn(warning);
  warnings.clear();
  if (failure) stop(failure->failure, failure->line != 0 ? failure->line : result_.lines, std::move(failure->detail));
}

void ConverterCore::stop(Failure failure, std::uint64_t line, std::string detail) {
  stopped_ = true;
  result_.failure = failure;
  result_.line = line;
  result_.detail = std::move(detail);
}

}  // namespace vemaru::detail

namespace vemaru {

Converter::Converter(Encoding source_encoding, const Options& options, Sink& output)
    : core_(std::make_unique<detail::ConverterCore>(source_encoding, options, output)) {}

Converter::~Converter() = default;

bool Converter::feed(std::string_view bytes) { return core_->feed(bytes); }

Result Converter::finish() { return core_->finish(); }

}  // namespace vemaru
