#include "records/record_writer.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "kernels/widths.h"
#include "vemaru/text.h"

namespace vemaru::detail {
namespace {

std::string hex_bytes(std::string_view bytes) {
  std::string out;
  char part[8];
  for (unsigned char b : bytes) {
    std::snprintf(part, sizeof part, "%s0x%02X", out.empty() ? "" : " ", b);
    out += part;
  }
  return out;
}

std::string describe_char(std::string_view utf8) {
  // Decodes the one well-formed UTF-8 character for its code point.
  const char32_t u = decode_utf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(u));
  return std::string(code) + " '" + std::string(utf8) + "'";
}

}  // namespace

std::optional<Joiner> joiner_for(Encoding source, const Options& options) {
  if (!options.join) {
    if (options.tables == Tables::format) return std::nullopt;
    return Joiner{"\n", true};
  }
  Joiner joiner{*options.join, false};
  if (source == Encoding::cp932) {
    joiner.text.clear();
    if (utf8_to_cp932(*options.join, joiner.text))
      throw std::invalid_argument("the joiner '" + *options.join +
                                  "' has no form in code page 932");
  }
  return joiner;
}

bool needs_quotes(std::string_view bytes) {
  // None of these bytes is ever part of a multi-byte character, in code page 932
  // (trail bytes start at 0x40) or in UTF-8.
  // A plain loop: find_first_of searches the set of four for every byte.
  for (const char c : bytes)
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  return false;
}

bool starts_formula(const std::string_view* pieces, std::size_t count) {
  // These bytes are the same characters in code page 932 and UTF-8, and a
  // piece starts at a character, so the test holds before and after
  // transcoding. Full-width ＝ ＋ － ＠ start no formula in a spreadsheet.
  for (std::size_t i = 0; i < count; ++i) {
    if (pieces[i].empty()) continue;
    switch (pieces[i].front()) {
      case '=':
      case '+':
      case '-':
      case '@':
      case '\t':
      case '\r':
        return true;
      default:
        return false;
    }
  }
  return false;
}

RecordWriter::RecordWriter(Sink& sink, Encoding source, Encoding target, bool escape_formulas)
    : sink_(&sink),
      tables_(sink.tables()),
      source_(source),
      transcode_(source != target),
      escape_formulas_(escape_formulas) {
  buffer_.reserve(kFlushSize + 4096);
}

RecordWriter::RecordWriter(RecordSink& cells, Encoding source)
    : sink_(nullptr),
      cells_(&cells),
      tables_(nullptr),
      source_(source),
      transcode_(false),
      escape_formulas_(false) {}

void RecordWriter::restart() {
  buffer_.clear();
  cell_bytes_.clear();
  cell_ends_.clear();
  record_start_ = 0;
  first_cell_ = true;
  table_open_ = false;
}

void RecordWriter::write_bom() {
  if (!cells_) buffer_.append("\xEF\xBB\xBF");
}

void RecordWriter::open_record(std::uint64_t line) {
  if (cells_) {
    record_line_ = line;
    cell_bytes_.clear();
    cell_ends_.clear();
    return;
  }
  // The first record of a table starts the buffer, so that the sink hears of
  // the table before its bytes.
  if (!table_open_ && tables_) flush();
  record_start_ = buffer_.size();
  first_cell_ = true;
}

void RecordWriter::append_piece(std::string_view piece, bool quoted) {
  if (!quoted) {
    buffer_.append(piece);
    return;
  }
  for (std::size_t quote; (quote = piece.find('"')) != std::string_view::npos;) {
    buffer_.append(piece.substr(0, quote + 1));
    buffer_.push_back('"');
    piece.remove_prefix(quote + 1);
  }
  buffer_.append(piece);
}

void RecordWriter::escape_formula(const std::string_view* pieces, std::size_t count) {
  if (starts_formula(pieces, count)) buffer_.push_back('\'');
}

void RecordWriter::join_pieces(const std::string_view* pieces, std::size_t count,
                               const Joiner& joiner) {
  joined_.clear();
  joined_from_.clear();
  const std::string_view* previous = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    if (pieces[i].empty()) continue;
    if (previous && !joiner.text.empty() &&
        !(joiner.none_between_wide && last_char_is_unspaced(source_, *previous) &&
          first_char_is_unspaced(source_, pieces[i]))) {
      joined_.push_back(joiner.text);
      joined_from_.push_back(i);
    }
    joined_.push_back(pieces[i]);
    joined_from_.push_back(i);
    previous = &pieces[i];
  }
}

void RecordWriter::add_cell(const std::string_view* pieces, std::size_t count) {
  // The cell is decoded whole, as a CSV of its bytes would be read: a
  // character may have its bytes in two pieces.
  std::string_view cell = count == 1 ? pieces[0] : std::string_view();
  if (count > 1) {
    scratch_.clear();
    for (std::size_t i = 0; i < count; ++i) scratch_.append(pieces[i]);
    cell = scratch_;
  }
  // ASCII is the same in both encodings and always a character.
  const auto bytes = reinterpret_cast<const unsigned char*>(cell.data());
  if (skip_ascii(bytes, bytes + cell.size()) == bytes + cell.size()) {
    cell_bytes_.append(cell);
  } else if (source_ == Encoding::cp932) {
    cp932_to_utf8_replacing(cell, cell_bytes_);
  } else {
    utf8_replacing(cell, cell_bytes_);
  }
  cell_ends_.push_back(cell_bytes_.size());
}

std::optional<CellError> RecordWriter::write_cell(const std::string_view* pieces, std::size_t count,
                                                  bool special, const Joiner* joiner) {
  if (cells_ && !(joiner && count > 1)) {
    add_cell(pieces, count);
    return std::nullopt;
  }
  if (joiner && count > 1) {
    join_pieces(pieces, count, *joiner);
    auto error = write_cell(joined_.data(), joined_.size(), special || needs_quotes(joiner->text));
    if (error) error->piece = joined_from_[error->piece];
    return error;
  }
  if (!first_cell_) buffer_.push_back(',');
  first_cell_ = false;
  bool quoted = false;
  for (std::size_t i = 0; i < count && !quoted && special; ++i) quoted = needs_quotes(pieces[i]);
  if (quoted) buffer_.push_back('"');
  if (escape_formulas_) escape_formula(pieces, count);
  for (std::size_t i = 0; i < count; ++i) {
    if (pieces[i].empty()) continue;
    if (!transcode_) {
      append_piece(pieces[i], quoted);
      continue;
    }
    scratch_.clear();
    auto error = source_ == Encoding::cp932 ? cp932_to_utf8(pieces[i], scratch_)
                                            : utf8_to_cp932(pieces[i], scratch_);
    if (error) {
      std::string_view bad = pieces[i].substr(error->offset, error->length);
      if (error->unmappable) return CellError{Failure::unmappable, i, describe_char(bad)};
      return CellError{Failure::invalid_sequence, i, hex_bytes(bad)};
    }
    append_piece(scratch_, quoted);
  }
  if (quoted) buffer_.push_back('"');
  return std::nullopt;
}

void RecordWriter::close_record() {
  if (cells_) {
    if (!table_open_) {
      table_open_ = true;
      cells_->begin_table(record_line_);
    }
    cell_views_.clear();
    std::size_t start = 0;
    for (const std::size_t end : cell_ends_) {
      cell_views_.push_back(std::string_view(cell_bytes_).substr(start, end - start));
      start = end;
    }
    cells_->record(record_line_, cell_views_.data(), cell_views_.size());
    return;
  }
  if (!table_open_) {
    table_open_ = true;
    if (tables_) tables_->begin_table();
  }
  buffer_.append("\r\n");
  if (buffer_.size() >= kFlushSize) flush();
}

void RecordWriter::abandon_record() {
  buffer_.resize(record_start_);
  cell_bytes_.clear();
  cell_ends_.clear();
}

void RecordWriter::end_table() {
  if (!table_open_) return;
  table_open_ = false;
  if (cells_) return cells_->end_table();
  if (!tables_) return;
  flush();
  tables_->end_table();
}

void RecordWriter::write_made(std::string_view csv) {
  flush();
  if (!csv.empty()) sink_->write(csv);
}

void RecordWriter::take(std::string& out) {
  if (out.empty()) {
    out.swap(buffer_);
  } else {
    out.append(buffer_);
  }
  buffer_.clear();
  record_start_ = 0;
}

void RecordWriter::swap_room(std::string& storage) {
  storage.clear();
  buffer_.swap(storage);
  buffer_.clear();
  record_start_ = 0;
}

void RecordWriter::redirect(Sink& sink) {
  flush();
  sink_ = &sink;
}

void RecordWriter::flush() {
  if (buffer_.empty()) return;
  sink_->write(buffer_);
  buffer_.clear();
  record_start_ = 0;
}

}  // namespace vemaru::detail
