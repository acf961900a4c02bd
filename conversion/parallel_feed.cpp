#include "parallel_feed.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "scan.h"
#include "workers.h"

namespace vemaru {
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

PieceStart start_of_piece(Encoding encoding, bool one_line, const unsigned char* p,
                          std::size_t size, LineScan& scan) {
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
      if (kind == LineKind::top_border || kind == LineKind::bottom_border ||
          kind == LineKind::separator) {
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
  State(ConverterCore& converter, const Options& options, unsigned threads, std::size_t min_piece)
      : main_(converter), options_(options), threads_(threads), min_piece_(min_piece) {}

  // As Converter::feed.
  bool feed(std::string_view bytes) {
    ConverterCore& m = main_;
    // The grid reading holds whole tables: it stays on one thread.
    if (m.grid()) return m.feed(bytes);
    while (!bytes.empty() && !m.stopped()) {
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
    return !m.stopped();
  }

  std::size_t read_at(PositionalSource& source, char* buffer, std::size_t size,
                      std::uint64_t offset) {
    const std::size_t count =
        std::min<std::size_t>(threads_, std::max<std::size_t>(1, size / min_piece_));
    const std::size_t part = (size + count - 1) / count;
    filled_.assign(count, 0);
    if (!workers_) workers_.emplace(threads_);
    workers_->run(count, [&](std::size_t i) {
      const std::size_t begin = std::min(size, i * part);
      const std::size_t end = std::min(size, begin + part);
      std::size_t& filled = filled_[i];
      while (begin + filled < end) {
        const std::size_t n =
            source.read_at(buffer + begin + filled, end - begin - filled, offset + begin + filled);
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
    std::unique_ptr<ConverterCore> rest;
    LineScan scan;
  };

  // Converts whole lines, from a line start, with no bytes held.
  void convert_pieces(std::string_view bytes) {
    ConverterCore& m = main_;
    const std::size_t count =
        std::min<std::size_t>(threads_, std::max<std::size_t>(1, bytes.size() / min_piece_));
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
    for (std::size_t i = 0; i < used && !m.stopped(); ++i) {
      Piece& piece = pieces_[i];
      m.count_lines(piece.start.quiet_lines);
      m.feed(piece.bytes.substr(piece.start.quiet, piece.start.head - piece.start.quiet));
      if (!m.stopped() && piece.rest) m.adopt(*piece.rest, piece.csv.bytes);
    }
    // Also those after a stop: each batch starts with fresh converters.
    for (std::size_t i = 0; i < used; ++i) pieces_[i].rest.reset();
  }

  // On a worker thread: the rest of a piece after its first frame line.
  void prepare(Piece& piece) {
    const ConverterCore& m = main_;
    auto p = reinterpret_cast<const unsigned char*>(piece.bytes.data());
    piece.start = start_of_piece(m.encoding(), m.one_line(), p, piece.bytes.size(), piece.scan);
    piece.csv.bytes.clear();
    piece.rest.reset();
    if (piece.start.head == piece.bytes.size()) return;
    piece.rest = std::make_unique<ConverterCore>(m.encoding(), options_, piece.csv, /*piece=*/true);
    piece.rest->set_long_line_bytes(m.long_line_bytes());
    piece.rest->feed(piece.bytes.substr(piece.start.head));
    piece.rest->flush_output();
  }

  ConverterCore& main_;
  const Options options_;
  const unsigned threads_;
  const std::size_t min_piece_;
  std::vector<Piece> pieces_;
  std::vector<std::size_t> filled_;  // what read_at() got of each part
  std::optional<Workers> workers_;   // started with the first batch worth sharing
};

ParallelFeed::ParallelFeed(ConverterCore& converter, const Options& options, unsigned threads,
                           std::size_t min_piece)
    : state_(std::make_unique<State>(converter, options, threads,
                                     std::max<std::size_t>(1, min_piece))) {}

ParallelFeed::~ParallelFeed() = default;

bool ParallelFeed::feed(std::string_view bytes) { return state_->feed(bytes); }

std::size_t ParallelFeed::read_at(PositionalSource& source, char* buffer, std::size_t size,
                                  std::uint64_t offset) {
  return state_->read_at(source, buffer, size, offset);
}

}  // namespace detail

}  // namespace vemaru
