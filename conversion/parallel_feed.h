// Feeding one converter from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "converter_core.h"
#include "vemaru/conversion.h"

namespace vemaru::detail {

// Feeds a converter from several threads. The bytes are cut at line ends into
// pieces. Each piece is split where its first frame line (a top border, a
// bottom border or, unless in one-line mode, a separator) ends: after it no
// row is in progress, so a converter of its own can take the rest of the
// piece on a thread while the lines before it still belong to the row in
// progress. The main converter then reads each piece's head itself and
// adopts the converter of its rest, in order, so the output and the Result
// are those of the one converter fed all the bytes.
class ParallelFeed {
 public:
  // Pieces are at least this long by default, so a small source stays on one thread.
  static constexpr std::size_t kMinPiece = 64 * 1024;

  ParallelFeed(ConverterCore& converter, const Options& options, unsigned threads,
               std::size_t min_piece = kMinPiece);
  ~ParallelFeed();
  ParallelFeed(const ParallelFeed&) = delete;
  ParallelFeed& operator=(const ParallelFeed&) = delete;

  // As ConverterCore::feed; returns false once the conversion has stopped.
  // The converter is finished as usual.
  bool feed(std::string_view bytes);
  // Reads up to size bytes of the source at offset into buffer, on the
  // threads, each a part; returns how many there are before the source ends.
  std::size_t read_at(PositionalSource& source, char* buffer, std::size_t size,
                      std::uint64_t offset);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vemaru::detail
