// Micro-benchmarks of the converter's hot loops, on synthetic documents held in
// memory: the whole converter, then the line scan (line ends, classes and
// bars in one pass), the trim of cell pieces and the assembly of rows, each on
// the lines where the converter meets it. Figures are bytes per second of the input that each
// loop reads.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "format/row_assembler.h"
#include "kernels/block_masks.h"
#include "lines/scan.h"
#include "records/record_writer.h"
#include "synthetic.h"
#include "vemaru/conversion.h"

namespace {

using vemaru::Encoding;
namespace detail = vemaru::detail;

constexpr std::size_t kSourceSize = std::size_t{8} << 20;
constexpr std::uint64_t kSeed = 7;
// ConvertTables reads its source in pieces of this size.
constexpr std::size_t kChunkSize = 256 * 1024;

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Counts what it is given and keeps nothing.
class DiscardSink final : public vemaru::Sink {
 public:
  void write(std::string_view bytes) override { size_ += bytes.size(); }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

// A synthetic document and the parts of it that each loop sees.
struct Corpus {
  std::string source;
  std::string prose;                      // its lines that are no part of a table, CR LF ended
  std::vector<std::string_view> lines;    // every non-empty line, trimmed of spaces
  std::vector<std::string_view> content;  // the content lines
  std::vector<std::string_view> pieces;   // the text between two bars of a content line
  std::vector<std::vector<std::string_view>> rows;                // the content lines of each row
  std::vector<std::vector<std::vector<std::uint32_t>>> row_bars;  // and their bars
  std::size_t content_bytes = 0;
  std::size_t piece_bytes = 0;
  std::size_t row_bytes = 0;
};

std::string_view trim_spaces(std::string_view line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  return line;
}

Corpus make_corpus(Encoding encoding) {
  Corpus corpus;
  corpus.source = vemaru::bench::make_source(encoding, kSeed, kSourceSize);
  std::string_view rest = corpus.source;
  std::vector<std::string_view> row;
  std::vector<std::vector<std::uint32_t>> row_bars;
  std::vector<std::uint32_t> bars;
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view raw = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    const std::string_view line = trim_spaces(raw);
    if (line.empty()) continue;
    corpus.lines.push_back(line);
    const std::string terminated = std::string(line) + "\n";
    detail::LineScan scan;
    detail::scan_lines(encoding, bytes_of(terminated), terminated.size(), scan);
    const auto kind = detail::kind_of(scan.lines.front().classes);
    if (kind == detail::LineKind::other) {
      corpus.prose.append(raw);
      corpus.prose.append("\r\n");
      continue;
    }
    if (kind == detail::LineKind::content) {
      corpus.content.push_back(line);
      corpus.content_bytes += line.size();
      bars.clear();
      detail::find_bars(encoding, bytes_of(line), bytes_of(line) + line.size(), bars);
      const std::size_t bar = detail::bar_size(encoding);
      for (std::size_t i = 0; i + 1 < bars.size(); ++i) {
        corpus.pieces.push_back(line.substr(bars[i] + bar, bars[i + 1] - bars[i] - bar));
        corpus.piece_bytes += corpus.pieces.back().size();
      }
      row.push_back(line);
      row_bars.push_back(bars);
      continue;
    }
    // As in normal mode: a top border drops the row, the other rule lines end it.
    if (kind != detail::LineKind::top_border && !row.empty()) {
      for (std::string_view l : row) corpus.row_bytes += l.size();
      corpus.rows.push_back(row);
      corpus.row_bars.push_back(row_bars);
    }
    row.clear();
    row_bars.clear();
  }
  return corpus;
}

const Corpus& corpus(Encoding encoding) {
  static const Corpus cp932 = make_corpus(Encoding::cp932);
  static const Corpus utf8 = make_corpus(Encoding::utf8);
  return encoding == Encoding::cp932 ? cp932 : utf8;
}

// Feeds text to a converter in the pieces that ConvertTables reads.
vemaru::Result convert(Encoding encoding, bool one_line, std::string_view text, DiscardSink& sink) {
  vemaru::Options options;
  options.one_line = one_line;
  vemaru::Converter converter(encoding, options, sink);
  for (std::size_t at = 0; at < text.size(); at += kChunkSize)
    converter.feed(text.substr(at, kChunkSize));
  return converter.finish();
}

void BM_Convert(benchmark::State& state, Encoding encoding, bool one_line) {
  const std::string& source = corpus(encoding).source;
  for (auto _ : state) {
    DiscardSink sink;
    const vemaru::Result result = convert(encoding, one_line, source, sink);
    if (!result.complete()) {
      state.SkipWithError(
          ("stopped at line " + std::to_string(result.line) + ": " + vemaru::describe(result))
              .c_str());
      break;
    }
    benchmark::DoNotOptimize(sink.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK_CAPTURE(BM_Convert, cp932, Encoding::cp932, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, cp932_one_line, Encoding::cp932, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, utf8, Encoding::utf8, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, utf8_one_line, Encoding::utf8, true)->Unit(benchmark::kMillisecond);

// ConvertTables as vemaru-csv calls it by default: the encoding told from the bytes.
void BM_ConvertTablesDetecting(benchmark::State& state, Encoding encoding) {
  const std::string& source = corpus(encoding).source;
  for (auto _ : state) {
    vemaru::StringSource input(source);
    DiscardSink sink;
    const vemaru::Result result = vemaru::ConvertTables(input, sink, vemaru::Options{});
    if (!result.complete() || result.encoding != encoding) {
      state.SkipWithError("conversion stopped early or took the wrong encoding");
      break;
    }
    benchmark::DoNotOptimize(sink.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK_CAPTURE(BM_ConvertTablesDetecting, cp932, Encoding::cp932)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertTablesDetecting, utf8, Encoding::utf8)->Unit(benchmark::kMillisecond);

// The converter on the document without its tables: line splitting, trimming
// and classification alone.
void BM_ConvertProse(benchmark::State& state, Encoding encoding) {
  const std::string& prose = corpus(encoding).prose;
  for (auto _ : state) {
    DiscardSink sink;
    benchmark::DoNotOptimize(convert(encoding, false, prose, sink).lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * prose.size()));
}
BENCHMARK_CAPTURE(BM_ConvertProse, cp932, Encoding::cp932)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertProse, utf8, Encoding::utf8)->Unit(benchmark::kMillisecond);

// The floor under any line splitting: finding the line ends with memchr, as
// `wc -l` does.
void BM_LineEnds(benchmark::State& state) {
  const std::string& source = corpus(Encoding::cp932).source;
  for (auto _ : state) {
    std::size_t lines = 0;
    const char* p = source.data();
    const char* end = p + source.size();
    while ((p = static_cast<const char*>(
                std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
      ++lines;
      ++p;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_LineEnds)->Unit(benchmark::kMillisecond);

// The line scan over the whole document, with the fastest kernels this
// processor has and with the portable ones.
void BM_ScanLines(benchmark::State& state, Encoding encoding, bool portable) {
  const std::string& source = corpus(encoding).source;
  detail::use_portable_kernels(portable);
  detail::LineScan scan;
  for (auto _ : state) {
    benchmark::DoNotOptimize(detail::scan_lines(encoding, bytes_of(source), source.size(), scan));
    benchmark::DoNotOptimize(scan.lines.data());
  }
  detail::use_portable_kernels(false);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK_CAPTURE(BM_ScanLines, cp932, Encoding::cp932, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanLines, cp932_portable, Encoding::cp932, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanLines, utf8, Encoding::utf8, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanLines, utf8_portable, Encoding::utf8, true)->Unit(benchmark::kMillisecond);

// The character-by-character bar scan that long lines take.
void BM_FindBars(benchmark::State& state, Encoding encoding) {
  const Corpus& c = corpus(encoding);
  std::vector<std::uint32_t> offsets;
  for (auto _ : state) {
    for (std::string_view line : c.content) {
      offsets.clear();
      detail::find_bars(encoding, bytes_of(line), bytes_of(line) + line.size(), offsets);
    }
    benchmark::DoNotOptimize(offsets.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.content_bytes));
}
BENCHMARK_CAPTURE(BM_FindBars, cp932, Encoding::cp932)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindBars, utf8, Encoding::utf8)->Unit(benchmark::kMillisecond);

// The trim of every piece between two bars, padding of spaces and ideographic spaces.
void BM_TrimPiece(benchmark::State& state, Encoding encoding) {
  const Corpus& c = corpus(encoding);
  for (auto _ : state) {
    std::size_t kept = 0;
    for (std::string_view piece : c.pieces) kept += detail::trim_piece(encoding, piece).size();
    benchmark::DoNotOptimize(kept);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.piece_bytes));
}
BENCHMARK_CAPTURE(BM_TrimPiece, cp932, Encoding::cp932)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrimPiece, utf8, Encoding::utf8)->Unit(benchmark::kMillisecond);

// Every row of the document through FlushRow into a record writer, as the
// reader hands them over: gathered in pendingLines, then flushed.
void BM_FlushRow(benchmark::State& state, Encoding encoding) {
  const Corpus& c = corpus(encoding);
  DiscardSink sink;
  detail::RecordWriter writer(sink, encoding, encoding);
  detail::PendingLines pendingLines;
  detail::BarTable bars;
  for (auto _ : state) {
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      for (std::size_t i = 0; i < c.rows[r].size(); ++i) {
        const auto& b = c.row_bars[r][i];
        pendingLines.add(c.rows[r][i], 1, b.data(), b.size(), 0,
                         c.rows[r][i].find_first_of(",\"") != std::string_view::npos);
      }
      if (detail::FlushRow(encoding, pendingLines, bars, writer)) {
        state.SkipWithError("a row failed");
        return;
      }
    }
    writer.flush();
  }
  benchmark::DoNotOptimize(sink.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.row_bytes));
}
BENCHMARK_CAPTURE(BM_FlushRow, cp932, Encoding::cp932)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlushRow, utf8, Encoding::utf8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
