#include "format/row_assembler.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include "kernels/block_masks.h"
#include "kernels/chars.h"
#include "lines/scan.h"
#include "vemaru/text.h"

namespace vemaru::detail {
namespace {

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Returns the 1-based character position of the character at byte offset.
std::uint64_t char_position(Encoding encoding, std::string_view line, std::size_t offset) {
  const unsigned char* p = bytes_of(line);
  return count_chars(encoding, p, p + offset) + 1;
}

// Tells whether a character starts at offset, given that one starts at 0. Lead
// bytes are also trail bytes, so a run of them pairs off from its start; the
// byte before the run ends a character whatever it is. An odd run before offset
// leaves its last lead byte to take the byte at offset as its trail.
bool cp932_starts_char(std::string_view bytes, std::size_t offset) {
  std::size_t run = 0;
  while (run < offset && is_cp932_lead(static_cast<unsigned char>(bytes[offset - run - 1]))) ++run;
  return run % 2 == 0;
}

template <Encoding encoding>
inline std::string_view trim_in(std::string_view piece) {
  // Spaces go eight at a time: in a word of eight bytes XOR eight spaces, the
  // zero bytes are spaces; counting zero bits from the low end (the first byte
  // in memory) or the high end (the last) counts them. 0x20 is never the
  // second byte of a character. The ideographic space is 0x81 0x40 in code
  // page 932 and E3 80 80 in UTF-8.
  static_assert(std::endian::native == std::endian::little,
                "the first byte in memory is the low byte");
  constexpr std::uint64_t kSpaces = 0x2020202020202020u;
  const char* p = piece.data();
  const char* end = p + piece.size();
  for (;;) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t other = word ^ kSpaces;
      if (other != 0) {
        p += __builtin_ctzll(other) >> 3;
        break;
      }
      p += 8;
    }
    while (p < end && *p == ' ') ++p;
    // The front of a piece is a character boundary, and so is every
    // position the trim reaches.
    if (encoding == Encoding::cp932
            ? end - p >= 2 && p[0] == '\x81' && p[1] == '\x40'
            : end - p >= 3 && p[0] == '\xE3' && p[1] == '\x80' && p[2] == '\x80') {
      p += encoding == Encoding::cp932 ? 2 : 3;
      continue;
    }
    break;
  }
  for (;;) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, end - 8, 8);
      const std::uint64_t other = word ^ kSpaces;
      if (other != 0) {
        end -= __builtin_clzll(other) >> 3;
        break;
      }
      end -= 8;
    }
    while (end > p && end[-1] == ' ') --end;
    if (encoding == Encoding::cp932 && end - p >= 2 && end[-2] == '\x81' && end[-1] == '\x40' &&
        cp932_starts_char(std::string_view(p, static_cast<std::size_t>(end - p)),
                          static_cast<std::size_t>(end - p) - 2)) {
      end -= 2;
      continue;
    }
    // E3 is never a continuation byte, so E3 80 80 is always a character.
    if (encoding == Encoding::utf8 && end - p >= 3 && end[-3] == '\xE3' && end[-2] == '\x80' &&
        end[-1] == '\x80') {
      end -= 3;
      continue;
    }
    break;
  }
  return std::string_view(p, static_cast<std::size_t>(end - p));
}

}  // namespace

std::string_view trim_piece(Encoding encoding, std::string_view piece) {
  return encoding == Encoding::cp932 ? trim_in<Encoding::cp932>(piece)
                                     : trim_in<Encoding::utf8>(piece);
}

std::optional<RowFailure> ScanBars(Encoding encoding, const PendingLines& pendingLines,
                                   BarTable& bars) {
  bars.clear();
  for (const PendingLine& line : pendingLines.lines) {
    if (line.bar_past_limit) return RowFailure{Failure::bar_out_of_range, 0, {}};
    // A character never takes less than a byte, so only a bar at a byte offset
    // of kMaxBarPosition or more can sit past the limit; the last bar is the
    // furthest.
    if (line.bar_count > 0) {
      const std::uint32_t last = line.bar(line.bar_count - 1);
      if (last >= static_cast<std::uint32_t>(kMaxBarPosition) &&
          char_position(encoding, line.text, last) > static_cast<std::uint64_t>(kMaxBarPosition))
        return RowFailure{Failure::bar_out_of_range, 0, {}};
    }
    bars.width = std::max<std::size_t>(bars.width, line.bar_count);
  }
  return std::nullopt;
}

namespace {

// The most lines of a row that write_mask_row() takes; longer rows go the
// general way. A line of at most 64 bytes holds at most 32 bars.
constexpr std::size_t kMaskRowLines = 8;
constexpr std::size_t kMaskRowCells = kBlockSize / 2;

// The bits below bit n, for n from 0 to 64, by a table: one load.
constexpr auto kBitsBelow = [] {
  std::array<std::uint64_t, 65> bits{};
  for (unsigned n = 0; n < 64; ++n) bits[n] = (std::uint64_t{1} << n) - 1;
  bits[64] = ~std::uint64_t{0};
  return bits;
}();

inline std::uint64_t bits_below(std::uint32_t n) { return kBitsBelow[n]; }

// The bits of bytes [first, last).
inline std::uint64_t bits_of(std::uint32_t first, std::uint32_t last) {
  return bits_below(last) & ~bits_below(first);
}

// Trims the piece of a line at the bits of range, from from on, to [first,
// last) by its masks: the blank mask holds every byte of the spaces and
// ideographic spaces that are characters, and no character crosses the
// piece's ends, so its first and last bit that is not blank are its trimmed ends.
inline void trim_by_masks(const LineMasks& m, std::uint64_t range, std::uint32_t from,
                          std::uint32_t& first, std::uint32_t& last) {
  const std::uint64_t kept = range & ~m.blank;
  if (kept == 0) {
    first = last = from;
    return;
  }
  first = static_cast<std::uint32_t>(__builtin_ctzll(kept));
  last = 64 - static_cast<std::uint32_t>(__builtin_clzll(kept));
}

// Copies the size bytes at from, at most 64, to to: two copies of a fixed
// size that overlap, which the compiler makes a pair of loads and stores.
inline void copy_short(unsigned char* to, const char* from, std::size_t size) {
  const auto two = [&](auto n) {
    std::memcpy(to, from, n);
    std::memcpy(to + size - n, from + size - n, n);
  };
  if (size >= 32)
    two(std::integral_constant<std::size_t, 32>());
  else if (size >= 16)
    two(std::integral_constant<std::size_t, 16>());
  else if (size >= 8)
    two(std::integral_constant<std::size_t, 8>());
  else if (size >= 4)
    two(std::integral_constant<std::size_t, 4>());
  else
    for (std::size_t i = 0; i < size; ++i) to[i] = static_cast<unsigned char>(from[i]);
}

// Writes the record of a row of up to kMaskRowLines lines of at most 64
// bytes each, width bars wide, in the source's encoding, from the lines'
// masks: each piece trimmed by its masks, a cell quoted when a special bit is
// in one of its pieces, the pieces copied 64 bytes at a time, their quotes
// doubled where the quote mask has them. A line with fewer bars than width
// has its last piece up to its end, and none after.
template <Encoding encoding>
void write_mask_row(const PendingLines& pendingLines, std::size_t width, RecordWriter& output) {
  constexpr std::uint32_t bar = static_cast<std::uint32_t>(bar_size(encoding));
  const std::size_t count = pendingLines.count();
  const LineMaskKernel kernel = line_mask_kernel();
  // Each line in zeros, so that the masks' loads and the copies of 64 bytes
  // stay inside; zero is no byte the masks look for.
  alignas(16) unsigned char bytes[kMaskRowLines][2 * kBlockSize];
  std::uint64_t quotes_of[kMaskRowLines];  // each line's quote mask
  // The trimmed pieces, [first, last) in their line, and how many each line has.
  std::uint8_t firsts[kMaskRowLines][kMaskRowCells], lasts[kMaskRowLines][kMaskRowCells];
  std::uint32_t pieces[kMaskRowLines];
  std::uint64_t quoted = 0;  // bit c: cell c is quoted
  const std::uint32_t cells = static_cast<std::uint32_t>(width - 1);
  std::size_t bound = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const PendingLine& line = pendingLines.lines[k];
    const std::string_view text = line.text;
    const std::uint32_t size = static_cast<std::uint32_t>(text.size());
    unsigned char* const b = bytes[k];
    std::memset(b, 0, sizeof bytes[k]);
    copy_short(b, text.data(), size);
    const LineMasks m = kernel(b, encoding);
    quotes_of[k] = m.quote;
    bound += size;
    const std::uint32_t n = std::min(line.bar_count, cells);
    pieces[k] = n;
    std::uint32_t from = line.bar(0) + bar;
    for (std::uint32_t c = 0; c < n; ++c) {
      const std::uint32_t to = c + 1 < line.bar_count ? line.bar(c + 1) : size;
      std::uint32_t first, last;
      const std::uint64_t range = bits_of(from, to);
      trim_by_masks(m, range, from, first, last);
      firsts[k][c] = static_cast<std::uint8_t>(first);
      lasts[k][c] = static_cast<std::uint8_t>(last);
      // ',' and '"' are no blanks: the trim keeps every one of the piece.
      if (m.special & range) quoted |= std::uint64_t{1} << c;
      from = to + bar;
    }
  }
  output.begin_record(pendingLines.lines.front().number);
  // At most every byte a doubled quote, and a comma and two quotes a cell.
  char* out = output.room(2 * bound + 3 * cells);
  for (std::uint32_t c = 0; c < cells; ++c) {
    const bool q = (quoted >> c & 1) != 0;
    *out = ',';
    out += c != 0;
    *out = '"';
    out += q;
    for (std::size_t k = 0; k < count; ++k) {
      if (c >= pieces[k]) continue;
      const unsigned char* b = bytes[k];
      std::uint32_t at = firsts[k][c];
      const std::uint32_t last = lasts[k][c];
      if (q) {
        for (std::uint64_t quotes = quotes_of[k] & bits_of(at, last); quotes != 0;
             quotes &= quotes - 1) {
          const std::uint32_t quote = static_cast<std::uint32_t>(__builtin_ctzll(quotes)) + 1;
          std::memcpy(out, b + at, kBlockSize);
          out += quote - at;
          *out++ = '"';
          at = quote;
        }
      }
      std::memcpy(out, b + at, kBlockSize);
      out += last - at;
    }
    *out = '"';
    out += q;
  }
  output.commit(out);
  output.end_record();
}

// Adds to invalid_lines the lines of a row width bars wide that put bytes
// that are no character into a cell: a line's first such character is in
// one unless it lies past the last bar of a line with as many bars as the row.
void tell_invalid_lines(const PendingLines& pendingLines, std::size_t width,
                        std::vector<std::uint64_t>& invalid_lines) {
  for (const PendingLine& line : pendingLines.lines) {
    if (line.first_invalid == kNoInvalid) continue;
    const std::size_t k = line.bar_count;
    if (k < width || line.first_invalid < line.bar(k - 1)) invalid_lines.push_back(line.number);
  }
}

// Writes the record of a row of one line in the source's encoding: its
// cells are the pieces between its bars, each the one piece of its cell.
template <Encoding encoding>
void write_line_row(const PendingLine& line, RecordWriter& output,
                    std::vector<std::uint64_t>* invalid_lines) {
  constexpr std::uint32_t bar = static_cast<std::uint32_t>(bar_size(encoding));
  const std::string_view text = line.text;
  const std::uint32_t cells = line.bar_count - 1;
  output.begin_record(line.number);
  std::uint32_t from = line.bar(0) + bar;
  for (std::uint32_t cell = 0; cell < cells; ++cell) {
    const std::uint32_t to = line.bar(cell + 1);
    const std::string_view piece = trim_in<encoding>(text.substr(from, to - from));
    output.write_plain_cell(&piece, 1, line.special && needs_quotes(piece));
    from = to + bar;
  }
  output.end_record();
  // Past its last bar nothing is in a cell.
  if (invalid_lines != nullptr && line.first_invalid < line.bar(cells))
    invalid_lines->push_back(line.number);
}

}  // namespace

std::optional<RowFailure> FlushRow(Encoding encoding, PendingLines& pendingLines, BarTable& bars,
                                   RecordWriter& output, const Joiner* joiner,
                                   std::vector<std::uint64_t>* invalid_lines) {
  if (pendingLines.count() == 0) return std::nullopt;

  // A row of short lines into a CSV in the source's encoding, without a
  // joiner: the CSV's bytes straight from the masks. Cells for a RecordSink
  // go the general way. No bar of a line of 64 bytes can sit past the
  // limit, and no such line is a long line's truncated head, so the width
  // is what the lines told as they came.
  if (pendingLines.count() <= kMaskRowLines &&
      pendingLines.longest <= static_cast<std::size_t>(kBlockSize) && joiner == nullptr &&
      !output.transcodes() && !output.escapes_formulas() && !output.replaces_invalid()) {
    const std::size_t width = pendingLines.widest;
    if (width < 2) return RowFailure{Failure::too_few_bars, 0, {}};
    if (encoding == Encoding::cp932)
      write_mask_row<Encoding::cp932>(pendingLines, width, output);
    else
      write_mask_row<Encoding::utf8>(pendingLines, width, output);
    if (invalid_lines != nullptr && pendingLines.invalid)
      tell_invalid_lines(pendingLines, width, *invalid_lines);
    pendingLines.clear();
    bars.clear();
    return std::nullopt;
  }

  if (auto failure = ScanBars(encoding, pendingLines, bars)) return failure;
  const std::size_t width = bars.width;

  // A row of one whole line in the source's encoding has no virtual bars:
  // the short way.
  if (pendingLines.count() == 1 && !pendingLines.lines[0].truncated && !output.transcodes()) {
    if (width < 2) return RowFailure{Failure::too_few_bars, 0, {}};
    const PendingLine& line = pendingLines.lines[0];
    if (encoding == Encoding::cp932) {
      write_line_row<Encoding::cp932>(line, output, invalid_lines);
    } else {
      write_line_row<Encoding::utf8>(line, output, invalid_lines);
    }
    pendingLines.clear();
    bars.clear();
    return std::nullopt;
  }

  // A line with fewer bars than the widest gets virtual ones at its length + 1,
  // + 2 ...; the furthest must still be a 16-bit position.
  bool special = false;
  for (std::size_t i = 0; i < pendingLines.count(); ++i) {
    const PendingLine& line = pendingLines.lines[i];
    special |= line.special;
    const std::size_t missing = width - line.bar_count;
    if (missing == 0) continue;
    const std::uint64_t limit = static_cast<std::uint64_t>(kMaxVirtualBarPosition) - missing;
    if (line.truncated || line.text.size() > limit) {
      std::string_view text = line.text;
      const std::uint64_t chars =
          line.truncated ? line.chars
                         : count_chars(encoding, bytes_of(text), bytes_of(text) + text.size());
      if (chars > limit) return RowFailure{Failure::bar_out_of_range, 0, {}};
    }
  }
  if (width < 2) return RowFailure{Failure::too_few_bars, 0, {}};

  const std::size_t bar = bar_size(encoding);
  const std::size_t lines = pendingLines.count();
  std::vector<std::string_view>& pieces = bars.pieces;
  pieces.resize(lines);
  // Cells that go out as their bytes stand take the short way through the writer.
  const bool plain = !output.transcodes() && (joiner == nullptr || lines == 1);
  output.begin_record(pendingLines.lines.front().number);
  for (std::size_t cell = 0; cell + 1 < width; ++cell) {
    bool quoted = false;
    for (std::size_t i = 0; i < lines; ++i) {
      const PendingLine& line = pendingLines.lines[i];
      const std::string_view text = line.text;
      const std::size_t k = line.bar_count;
      std::string_view piece;
      if (cell + 1 < k) {
        piece = text.substr(line.bar(cell) + bar, line.bar(cell + 1) - line.bar(cell) - bar);
      } else if (cell + 1 == k) {
        // After the last real bar up to the first virtual one, just past the end.
        piece = text.substr(line.bar(cell) + bar);
      }
      pieces[i] = encoding == Encoding::cp932 ? trim_in<Encoding::cp932>(piece)
                                              : trim_in<Encoding::utf8>(piece);
      if (plain && special && !quoted) quoted = needs_quotes(pieces[i]);
    }
    if (plain) {
      output.write_plain_cell(pieces.data(), lines, quoted);
      continue;
    }
    if (auto error = output.write_cell(pieces.data(), pieces.size(), special, joiner)) {
      output.abandon_record();
      return RowFailure{error->failure, pendingLines.lines[error->piece].number,
                        std::move(error->detail)};
    }
  }
  output.end_record();
  // Bytes that are no character pass through into a CSV in the source's
  // encoding; the lines that put them into a cell are told. Transcoding
  // stops at them.
  if (invalid_lines != nullptr && !output.transcodes())
    tell_invalid_lines(pendingLines, width, *invalid_lines);
  pendingLines.clear();
  bars.clear();
  return std::nullopt;
}

}  // namespace vemaru::detail
