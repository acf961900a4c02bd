#include "reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "encoding.h"
#include "grid_reader.h"
#include "record_writer.h"
#include "row_assembler.h"
#include "scan.h"
#include "workers.h"

namespace vemaru {
namespace detail {

std::size_t LongLineReader::feed(std::string_view piece, bool last) {
  auto begin = reinterpret_cast<const unsigned char*>(piece.data());
  auto end = begin + piece.size();
  // Without the line's end in sight, a character is only taken when its bytes
  // cannot depend on what follows: four bytes are enough for any character.
  const unsigned char* stop = last ? end : (piece.size() >= 4 ? end - 3 : begin);
  const unsigned char* p = begin;
  while (p < stop) {
    const std::size_t n = char_length(encoding_, p, end);
    const bool space = n == 1 && *p == ' ';
    if (!started_ && space) {
      ++p;
      continue;
    }
    started_ = true;
    ++line_.chars;
    trailing_spaces_ = space ? trailing_spaces_ + 1 : 0;
    unsigned cls = 0;
    if (encoding_ == Encoding::cp932 && n == 2 && p[0] == 0x84) cls = box_class_cp932(p[1]);
    if (encoding_ == Encoding::utf8 && n == 3 && p[0] == 0xE2 && p[1] == 0x94)
      cls = box_class_utf8(p[2]);
    line_.classes |= cls;
    if (line_.chars <= static_cast<std::uint64_t>(kMaxBarPosition)) {
      line_.head.append(reinterpret_cast<const char*>(p), n);
    } else if (cls & kBar) {
      line_.bar_past_limit = true;
    }
    p += n;
  }
  return static_cast<std::size_t>(p - begin);
}

LongLine LongLineReader::finish() {
  line_.chars -= trailing_spaces_;
  if (line_.chars <= static_cast<std::uint64_t>(kMaxBarPosition)) {
    // Everything but trailing spaces is in head: the line is held whole after all.
    while (!line_.head.empty() && line_.head.back() == ' ') line_.head.pop_back();
    line_.truncated = false;
  } else {
    line_.truncated = true;
  }
  return std::move(line_);
}

}  // namespace detail

using detail::LineKind;

struct Converter::Impl {
  // A converter of a whole source, or (piece) of a piece of one that starts at
  // a line start after its first bytes: no byte-order mark is looked for or
  // written there.
  Impl(Encoding source_encoding, const Options& options, Sink& sink, bool piece = false)
      : encoding(source_encoding),
        one_line(options.one_line),
        writer(sink, source_encoding, target_of(source_encoding, options.to)),
        to(options.to),
        joiner(detail::joiner_for(source_encoding, options)) {
    result.encoding = source_encoding;
    if (options.tables == Tables::any)
      grid = std::make_unique<detail::GridReader>(source_encoding, one_line, *joiner, writer);
    if (piece) return;
    if (to == OutputEncoding::utf8_bom) writer.write_bom();
    // Only a UTF-8 source can open with a byte-order mark.
    bom_pending = source_encoding == Encoding::utf8;
  }

  static Encoding target_of(Encoding source, OutputEncoding to) {
    switch (to) {
      case OutputEncoding::source: return source;
      case OutputEncoding::cp932: return Encoding::cp932;
      case OutputEncoding::utf8:
      case OutputEncoding::utf8_bom: return Encoding::utf8;
    }
    return source;
  }

  // Looks at the first bytes of a UTF-8 source for its byte-order mark.
  std::string_view take_bom(std::string_view bytes) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (!bytes.empty() && start.size() < 3) {
      start.push_back(bytes.front());
      bytes.remove_prefix(1);
      if (!kBom.starts_with(start)) {
        end_bom_search(false);
        return bytes;
      }
    }
    if (start.size() == 3) end_bom_search(true);
    return bytes;
  }

  void end_bom_search(bool found) {
    bom_pending = false;
    result.bom = found;
    if (found) {
      if (to == OutputEncoding::source) writer.write_bom();
    } else {
      std::string held;
      held.swap(start);
      split_lines(held);
    }
    start.clear();
  }

  void feed(std::string_view bytes) {
    if (bytes.empty() || stopped) return;
    // A 0x1A that ends the source is the DOS end-of-file mark; a piece that ends
    // in one holds it back until more bytes show it is not the last.
    if (eof_mark_held) {
      eof_mark_held = false;
      consume("\x1A");
    }
    if (bytes.back() == '\x1A') {
      eof_mark_held = true;
      bytes.remove_suffix(1);
    }
    consume(bytes);
  }

  void consume(std::string_view bytes) {
    if (bom_pending) bytes = take_bom(bytes);
    if (!bom_pending) split_lines(bytes);
  }

  // Nothing is held back: the next byte starts a line.
  bool at_line_start() const {
    return !stopped && !bom_pending && !eof_mark_held && !after_cr && carry.empty() && !long_reader;
  }

  // Takes over from a converter of the piece that follows what this one has
  // read: its CSV, its counts and the row it left in progress. This one has
  // no row in progress; the piece's lines are numbered from its first.
  void adopt(Impl& piece, std::string_view csv) {
    writer.write_made(csv);
    const std::uint64_t before = result.lines;
    result.lines += piece.result.lines;
    result.records += piece.result.records;
    pendingLines = std::move(piece.pendingLines);
    for (detail::PendingLine& line : pendingLines.lines) line.number += before;
    // The piece started right after a line end; an LF there would have
    // belonged to this converter's last line.
    after_cr = piece.after_cr;
    if (piece.stopped) stop(piece.result.failure, before + piece.result.line, std::move(piece.result.detail));
  }

  void finish() {
    if (bom_pending) end_bom_search(false);
    // The line that the source ends without a line end.
    if (!stopped && (!carry.empty() || long_reader)) end_line();
    if (grid && !stopped) grid_done(grid->finish());
    writer.end_table();
    writer.flush();
  }

  // Cuts bytes into lines at CR LF, LF and CR, holding a line that the bytes
  // leave open for the next call.
  void split_lines(std::string_view bytes) {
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

  void split_part(std::string_view bytes) {
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto end = p + bytes.size();
    if (after_cr && p < end) {
      after_cr = false;
      if (*p == '\n') ++p;
    }
    if (p == end || stopped) return;
    if (!carry.empty() || long_reader) {
      // The held line ends at the first line end here.
      const unsigned char* line_end = find_line_end(p, end);
      hold(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(line_end - p)));
      if (line_end == end) return;
      end_line();
      p = line_end + 1;
      if (*line_end == '\r') {
        if (p == end) {
          after_cr = true;
          return;
        }
        if (*p == '\n') ++p;
      }
      if (p == end) return;
    }
    const std::size_t size = static_cast<std::size_t>(end - p);
    const std::size_t rest = detail::scan_lines(encoding, p, size, scan);
    for (const detail::LineInfo& line : scan.lines) {
      if (stopped) return;
      on_scanned(p, line);
    }
    if (stopped) return;
    if (rest < size) {
      hold(std::string_view(reinterpret_cast<const char*>(p + rest), size - rest));
    } else if (p[size - 1] == '\r') {
      after_cr = true;
    }
  }

  static const unsigned char* find_line_end(const unsigned char* p, const unsigned char* end) {
    auto lf = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    auto cr = static_cast<const unsigned char*>(std::memchr(p, '\r', static_cast<std::size_t>((lf ? lf : end) - p)));
    return cr ? cr : (lf ? lf : end);
  }

  // Keeps the start of a line whose end is not yet in sight. A line that grows
  // too long to hold goes to the long-line reader, and carry keeps only the few
  // bytes of a character that the next piece may finish.
  void hold(std::string_view piece) {
    carry.append(piece);
    if (!long_reader) {
      if (carry.size() <= long_line_bytes) return;
      long_reader.emplace(encoding);
    }
    carry.erase(0, long_reader->feed(carry, false));
  }

  // Ends the line held in carry (or in the long-line reader).
  void end_line() {
    if (!long_reader) {
      carry.push_back('\n');
      auto p = reinterpret_cast<const unsigned char*>(carry.data());
      detail::scan_lines(encoding, p, carry.size(), scan);
      on_scanned(p, scan.lines.front());
      carry.clear();
      return;
    }
    long_reader->feed(carry, true);
    carry.clear();
    finish_long_line();
  }

  void finish_long_line() {
    detail::LongLine line = long_reader->finish();
    long_reader.reset();
    ++result.lines;
    if (grid) return grid_done(grid->take_prose());
    if (line.chars == 0) return;
    on_line_of_kind(detail::kind_of(line.classes), line.head, nullptr, 0, 0, false, &line);
  }

  // Takes one line that scan_lines() found in the bytes at base.
  void on_scanned(const unsigned char* base, const detail::LineInfo& info) {
    const std::size_t size = info.end - info.begin;
    std::string_view line(reinterpret_cast<const char*>(base + info.begin), size);
    if (size > long_line_bytes) {
      // Read as a line fed in pieces would be: only its head is kept.
      long_reader.emplace(encoding);
      long_reader->feed(line, true);
      finish_long_line();
      return;
    }
    ++result.lines;
    if (grid) return grid_done(grid->take_line(line, result.lines));
    const detail::LineKind kind = detail::kind_of(info.classes);
    if (kind != detail::LineKind::content) {
      on_line_of_kind(kind, {}, nullptr, 0, 0, false, nullptr);
      return;
    }
    // Spaces off both ends; the bars move with the start.
    std::size_t first = 0;
    while (line[first] == ' ') ++first;
    std::size_t last = size;
    while (line[last - 1] == ' ') --last;
    on_line_of_kind(kind, line.substr(first, last - first), scan.bars.data() + info.first_bar,
                    info.bar_count, static_cast<std::uint32_t>(info.begin + first), info.special, nullptr);
  }

  void on_line_of_kind(LineKind kind, std::string_view line, const std::uint32_t* bars_at,
                       std::size_t bar_count, std::uint32_t shift, bool special,
                       const detail::LongLine* long_line) {
    switch (kind) {
      case LineKind::top_border:
        writer.end_table();
        pendingLines.clear();
        bars.clear();
        break;
      case LineKind::bottom_border:
        flush();
        writer.end_table();
        break;
      case LineKind::separator:
        if (!one_line) flush();
        break;
      case LineKind::content: {
        if (one_line) {
          pendingLines.clear();
        } else if (pendingLines.count() >= static_cast<std::size_t>(detail::kMaxRowLines)) {
          stop(Failure::too_many_lines, result.lines, {});
          return;
        }
        if (long_line) {
          // The head of a long line: its bars are found in what is kept.
          head_bars.clear();
          auto p = reinterpret_cast<const unsigned char*>(line.data());
          detail::find_bars(encoding, p, p + line.size(), head_bars);
          const bool has_special = line.find_first_of(",\"") != std::string_view::npos;
          detail::PendingLine& added = pendingLines.add(line, result.lines, head_bars.data(), head_bars.size(), 0,
                                                        has_special);
          added.truncated = long_line->truncated;
          added.bar_past_limit = long_line->bar_past_limit;
          added.chars = long_line->chars;
        } else {
          pendingLines.add(line, result.lines, bars_at, bar_count, shift, special);
        }
        if (one_line) flush();
        break;
      }
      case LineKind::other:
        break;
    }
  }

  void flush() {
    if (pendingLines.count() == 0) return;
    auto failure = detail::FlushRow(encoding, pendingLines, bars, writer, joiner ? &*joiner : nullptr);
    if (!failure) {
      ++result.records;
      return;
    }
    stop(failure->failure, failure->line != 0 ? failure->line : result.lines,
         std::move(failure->detail));
  }

  // Takes what the grid reading made of a line.
  void grid_done(std::optional<detail::RowFailure> failure) {
    result.records = grid->records();
    if (failure) stop(failure->failure, failure->line != 0 ? failure->line : result.lines, std::move(failure->detail));
  }

  void stop(Failure failure, std::uint64_t line, std::string detail) {
    stopped = true;
    result.failure = failure;
    result.line = line;
    result.detail = std::move(detail);
  }

  const Encoding encoding;
  const bool one_line;
  detail::RecordWriter writer;
  const OutputEncoding to;
  const std::optional<detail::Joiner> joiner;
  std::unique_ptr<detail::GridReader> grid;  // the grid reading takes every line instead
  std::size_t long_line_bytes = detail::kLongLineBytes;

  detail::PendingLines pendingLines;
  detail::BarTable bars;
  Result result;
  bool stopped = false;

  bool bom_pending = false;
  std::string start;  // the first bytes while they may be a byte-order mark
  bool eof_mark_held = false;
  bool after_cr = false;  // the last piece ended in CR: an LF next belongs to it
  std::string carry;      // the start of a line that the last piece left open
  std::optional<detail::LongLineReader> long_reader;
  detail::LineScan scan;                // the lines of the piece in hand
  std::vector<std::uint32_t> head_bars;  // the bars of a long line's head
};

Converter::Converter(Encoding source_encoding, const Options& options, Sink& output)
    : impl_(std::make_unique<Impl>(source_encoding, options, output)) {}

Converter::~Converter() = default;

bool Converter::feed(std::string_view bytes) {
  impl_->feed(bytes);
  return !impl_->stopped;
}

Result Converter::finish() {
  impl_->finish();
  return impl_->result;
}

void detail::set_long_line_bytes(Converter& converter, std::size_t bytes) {
  converter.impl_->long_line_bytes = bytes;
}

void detail::set_grid_hold_bytes(Converter& converter, std::size_t bytes) {
  if (converter.impl_->grid) converter.impl_->grid->set_hold_bytes(bytes);
}

namespace detail {

namespace {

// A sink that keeps the CSV of one piece.
struct PieceOutput final : Sink {
  std::string bytes;
  void write(std::string_view more) override { bytes.append(more); }
};

// How a piece of whole lines, from a line start, begins.
struct PieceStart {
  // The lines before the first content or frame line: they change nothing
  // but the count of lines.
  std::size_t quiet = 0;
  std::uint64_t quiet_lines = 0;
  // The end of the first frame line (a top border, a bottom border or, unless
  // in one-line mode, a separator): after it no row is in progress, whatever
  // came before. In one-line mode none ever is at a line start. The size of
  // the piece when it holds no frame line.
  std::size_t head = 0;
};

PieceStart start_of_piece(Encoding encoding, bool one_line, const unsigned char* p, std::size_t size,
                          LineScan& scan) {
  PieceStart start;
  if (one_line) return start;
  // Small windows keep the scan's table of lines small.
  constexpr std::size_t kWindow = 4 * 1024;
  bool quiet = true;
  std::size_t at = 0;
  while (at < size) {
    // A window holds at least one whole line, as the piece ends with one.
    std::size_t window = std::min(kWindow, size - at);
    std::size_t rest = scan_lines(encoding, p + at, window, scan);
    while (scan.lines.empty() && at + window < size) {
      window = std::min(window * 2, size - at);
      rest = scan_lines(encoding, p + at, window, scan);
    }
    for (const LineInfo& line : scan.lines) {
      std::size_t end = at + line.end + 1;
      if (p[end - 1] == '\r' && end < size && p[end] == '\n') ++end;
      const LineKind kind = kind_of(line.classes);
      if (quiet && kind == LineKind::other) {
        start.quiet = end;
        ++start.quiet_lines;
        continue;
      }
      quiet = false;
      if (kind == LineKind::top_border || kind == LineKind::bottom_border || kind == LineKind::separator) {
        start.head = end;
        return start;
      }
    }
    if (scan.lines.empty()) break;
    at += rest;
  }
  start.head = size;
  return start;
}

}  // namespace

struct ParallelFeed::State {
  State(Converter::Impl& converter, const Options& options, unsigned threads, std::size_t min_piece)
      : main_(converter), options_(options), threads_(threads), min_piece_(min_piece) {}

  // As Converter::feed.
  bool feed(std::string_view bytes) {
    Converter::Impl& m = main_;
    // The grid reading holds whole tables: it stays on one thread.
    if (m.grid) {
      m.feed(bytes);
      return !m.stopped;
    }
    while (!bytes.empty() && !m.stopped) {
      if (!m.at_line_start()) {
        // The held line ends at the first LF.
        const auto* lf = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
        const std::size_t n = lf ? static_cast<std::size_t>(lf - bytes.data()) + 1 : bytes.size();
        m.feed(bytes.substr(0, n));
        bytes.remove_prefix(n);
        continue;
      }
      const std::size_t last_lf = bytes.rfind('\n');
      if (last_lf == std::string_view::npos) {
        m.feed(bytes);
        break;
      }
      convert_pieces(bytes.substr(0, last_lf + 1));
      bytes.remove_prefix(last_lf + 1);
    }
    return !m.stopped;
  }

  std::size_t read_at(Source& source, char* buffer, std::size_t size, std::uint64_t offset) {
    const std::size_t count = std::min<std::size_t>(threads_, std::max<std::size_t>(1, size / min_piece_));
    const std::size_t part = (size + count - 1) / count;
    filled_.assign(count, 0);
    if (!workers_) workers_.emplace(threads_);
    workers_->run(count, [&](std::size_t i) {
      const std::size_t begin = std::min(size, i * part);
      const std::size_t end = std::min(size, begin + part);
      std::size_t& filled = filled_[i];
      while (begin + filled < end) {
        const std::size_t n = source.read_at(buffer + begin + filled, end - begin - filled, offset + begin + filled);
        if (n == 0) break;
        filled += n;
      }
    });
    // The batch ends where the first part falls short: the end of the source.
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
      n += filled_[i];
      if (filled_[i] < std::min(size, (i + 1) * part) - std::min(size, i * part)) break;
    }
    return n;
  }

  struct Piece {
    std::string_view bytes;
    PieceStart start;
    PieceOutput csv;
    std::optional<Converter::Impl> rest;
    LineScan scan;
  };

  // Converts whole lines, from a line start, with no bytes held.
  void convert_pieces(std::string_view bytes) {
    Converter::Impl& m = main_;
    const std::size_t count = std::min<std::size_t>(threads_, std::max<std::size_t>(1, bytes.size() / min_piece_));
    if (count == 1) {
      m.feed(bytes);
      return;
    }
    if (pieces_.size() < count) pieces_.resize(count);
    std::size_t used = 0;
    for (std::size_t start = 0; start < bytes.size(); ++used) {
      std::size_t end = bytes.size();
      const std::size_t from = std::max(start, bytes.size() / count * (used + 1));
      if (used + 1 < count) {
        const void* lf = std::memchr(bytes.data() + from, '\n', bytes.size() - from);
        if (lf) end = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
      }
      pieces_[used].bytes = bytes.substr(start, end - start);
      start = end;
    }
    if (!workers_) workers_.emplace(threads_);
    workers_->run(used, [this](std::size_t i) { prepare(pieces_[i]); });
    for (std::size_t i = 0; i < used && !m.stopped; ++i) {
      Piece& piece = pieces_[i];
      m.result.lines += piece.start.quiet_lines;
      m.feed(piece.bytes.substr(piece.start.quiet, piece.start.head - piece.start.quiet));
      if (!m.stopped && piece.rest) m.adopt(*piece.rest, piece.csv.bytes);
    }
    // Also those after a stop: each batch starts with fresh converters.
    for (std::size_t i = 0; i < used; ++i) pieces_[i].rest.reset();
  }

  // On a worker thread: the rest of a piece after its first frame line.
  void prepare(Piece& piece) {
    const Converter::Impl& m = main_;
    auto p = reinterpret_cast<const unsigned char*>(piece.bytes.data());
    piece.start = start_of_piece(m.encoding, m.one_line, p, piece.bytes.size(), piece.scan);
    piece.csv.bytes.clear();
    piece.rest.reset();
    if (piece.start.head == piece.bytes.size()) return;
    piece.rest.emplace(m.encoding, options_, piece.csv, /*piece=*/true);
    piece.rest->long_line_bytes = m.long_line_bytes;
    piece.rest->feed(piece.bytes.substr(piece.start.head));
    piece.rest->writer.flush();
  }

  Converter::Impl& main_;
  const Options options_;
  const unsigned threads_;
  const std::size_t min_piece_;
  std::vector<Piece> pieces_;
  std::vector<std::size_t> filled_;  // what read_at() got of each part
  std::optional<Workers> workers_;  // started with the first batch worth sharing
};

ParallelFeed::ParallelFeed(Converter& converter, const Options& options, unsigned threads, std::size_t min_piece)
    : state_(std::make_unique<State>(*converter.impl_, options, threads, std::max<std::size_t>(1, min_piece))) {}

ParallelFeed::~ParallelFeed() = default;

bool ParallelFeed::feed(std::string_view bytes) { return state_->feed(bytes); }

std::size_t ParallelFeed::read_at(Source& source, char* buffer, std::size_t size, std::uint64_t offset) {
  return state_->read_at(source, buffer, size, offset);
}

}  // namespace detail

std::size_t StringSource::read(char* buffer, std::size_t size) {
  const std::size_t n = std::min(size, bytes_.size() - offset_);
  std::memcpy(buffer, bytes_.data() + offset_, n);
  offset_ += n;
  return n;
}

std::size_t Source::read_at(char*, std::size_t, std::uint64_t) {
  throw std::logic_error("this source cannot be read at an offset");
}

std::size_t StringSource::read_at(char* buffer, std::size_t size, std::uint64_t offset) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::size_t>(size, bytes_.size() - static_cast<std::size_t>(offset));
  std::memcpy(buffer, bytes_.data() + offset, n);
  return n;
}

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;

// Room for one read, left uninitialised: zeroing it costs more than a small
// source takes to convert.
struct ReadBuffer {
  std::unique_ptr<char[]> bytes{new char[kChunkSize]};
  char* data() { return bytes.get(); }
  static constexpr std::size_t size() { return kChunkSize; }
};
// While the encoding is open, this much of the source is kept to replay;
// past it the source is read again from the start.
constexpr std::size_t kReplayLimit = 1 << 20;

// What one thread reads in a batch of a conversion on several.
constexpr std::size_t kBatchPerThread = 128 * 1024;
// And at most this much in all: many cores share smaller pieces rather than
// take more memory.
constexpr std::size_t kMaxBatch = 2 * 1024 * 1024;

// Fills buffer as far as the source goes; returns the bytes read.
std::size_t read_up_to(Source& source, char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const std::size_t n = source.read(buffer + filled, size - filled);
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

Result convert_from(Source& source, Encoding encoding, Sink& output, const Options& options,
                    std::string_view already_read) {
  Converter converter(encoding, options, output);
  bool going = converter.feed(already_read);
  // The grid reading, and a sink told of tables, take one thread.
  if (options.threads > 1 && going && options.tables == Tables::format && !output.tables()) {
    // More threads than a batch has pieces would only wait.
    const unsigned threads = std::min<unsigned>(options.threads, kMaxBatch / detail::ParallelFeed::kMinPiece);
    detail::ParallelFeed parallel(converter, options, threads);
    const std::size_t size = std::min(kMaxBatch, kBatchPerThread * threads);
    std::unique_ptr<char[]> batch(new char[size]);
    // Where read() stands: after the bytes read to tell the encoding.
    std::uint64_t offset = already_read.size();
    while (going) {
      // A file is read by the threads, each its part of the batch, into
      // memory that is then near the thread converting it.
      const std::size_t n = source.reads_at_offsets() ? parallel.read_at(source, batch.get(), size, offset)
                                                      : read_up_to(source, batch.get(), size);
      if (n == 0) break;
      offset += n;
      going = parallel.feed(std::string_view(batch.get(), n));
    }
    return converter.finish();
  }
  ReadBuffer buffer;
  while (going) {
    const std::size_t n = source.read(buffer.data(), buffer.size());
    if (n == 0) break;
    going = converter.feed(std::string_view(buffer.data(), n));
  }
  return converter.finish();
}

}  // namespace

Result ConvertTables(Source& source, Sink& output, const Options& options) {
  if (options.from == InputEncoding::cp932) {
    source.release_history();
    return convert_from(source, Encoding::cp932, output, options, {});
  }
  if (options.from == InputEncoding::utf8) {
    source.release_history();
    return convert_from(source, Encoding::utf8, output, options, {});
  }

  EncodingDetector detector;
  std::string replay;
  bool replay_complete = true;
  ReadBuffer buffer;
  for (;;) {
    const std::size_t n = source.read(buffer.data(), buffer.size());
    if (n == 0) break;
    std::string_view chunk(buffer.data(), n);
    if (replay_complete) {
      if (replay.size() + n <= kReplayLimit) {
        replay.append(chunk);
      } else {
        replay_complete = false;
        replay.clear();
        replay.shrink_to_fit();
      }
    }
    if (detector.feed(chunk)) break;
  }
  const Encoding encoding = detector.finish();
  if (!replay_complete && !source.rewind())
    throw std::runtime_error("cannot read the source twice to tell its encoding");
  source.release_history();
  return convert_from(source, encoding, output, options, replay_complete ? replay : std::string_view());
}

std::string describe(const Result& result) {
  switch (result.failure) {
    case Failure::none: return "converted";
    case Failure::too_few_bars: return "a row has fewer than two vertical bars";
    case Failure::too_many_lines: return "a row has more than 32,766 lines";
    case Failure::bar_out_of_range:
      return "a vertical bar lies beyond character position 32,766 of its line";
    case Failure::unmappable:
      return "character " + result.detail + " has no form in the output encoding";
    case Failure::invalid_sequence:
      return "bytes " + result.detail + " are no character of the source encoding";
  }
  return "unknown failure";
}

}  // namespace vemaru
