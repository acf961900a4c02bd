#include "converter.h"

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

namespace {

TableReading* make_reading(Encoding encoding, const Options& options,
                           const std::optional<Joiner>& joiner, RecordWriter& writer,
                           Result& result, std::unique_ptr<FormatReading>& format,
                           std::unique_ptr<GridReading>& grid) {
  const bool keep_bom = options.to == OutputEncoding::source;
  if (options.tables == Tables::any) {
    grid = std::make_unique<GridReading>(encoding, options.one_line, *joiner, writer, result,
                                         keep_bom);
    return grid.get();
  }
  format = std::make_unique<FormatReading>(encoding, options.one_line, joiner ? &*joiner : nullptr,
                                           writer, result, keep_bom);
  return format.get();
}

}  // namespace

ConverterCore::ConverterCore(Encoding source_encoding, const Options& options, Sink& sink,
                             bool piece)
    : encoding_(source_encoding),
      one_line_(options.one_line),
      writer_(sink, source_encoding, output_encoding(source_encoding, options.to),
              options.escape_formulas),
      joiner_(joiner_for(source_encoding, options)),
      reading_(make_reading(source_encoding, options, joiner_, writer_, result_, format_, grid_)),
      splitter_(source_encoding, *reading_, piece) {
  result_.encoding = source_encoding;
  if (!piece && options.to == OutputEncoding::utf8_bom) writer_.write_bom();
}

ConverterCore::ConverterCore(Encoding source_encoding, const Options& options, RecordSink& cells)
    : encoding_(source_encoding),
      one_line_(options.one_line),
      writer_(cells, source_encoding),
      joiner_(joiner_for(source_encoding, options)),
      reading_(make_reading(source_encoding, options, joiner_, writer_, result_, format_, grid_)),
      splitter_(source_encoding, *reading_) {
  result_.encoding = source_encoding;
}

void ConverterCore::restart_piece() {
  writer_.restart();
  splitter_.restart_piece();
  if (format_) format_->restart();
  if (grid_) grid_->restart();
  result_ = Result{};
  result_.encoding = encoding_;
}

void ConverterCore::adopt(ConverterCore& piece, std::string_view csv) {
  writer_.write_made(csv);
  const std::uint64_t before = splitter_.lines();
  splitter_.adopt(piece.splitter_);
  result_.records += piece.result_.records;
  for (Warning warning : piece.result_.warnings) {
    warning.line += before;
    if (warning.last_line != 0) warning.last_line += before;
    result_.warn(warning);
  }
  result_.more_warnings += piece.result_.more_warnings;
  if (format_) format_->adopt(*piece.format_, before);
  if (grid_) grid_->adopt(*piece.grid_, before);
  if (piece.stopped())
    stop(result_, piece.result_.failure, before + piece.result_.line,
         std::move(piece.result_.detail));
}

Result ConverterCore::finish() {
  splitter_.finish();
  reading_->finish();
  writer_.end_table();
  writer_.flush();
  // Cells handed over as cells are well-formed: what was no character is U+FFFD there.
  if (writer_.replaces_invalid())
    for (Warning& warning : result_.warnings)
      if (warning.kind == Warning::Kind::invalid_bytes)
        warning.kind = Warning::Kind::replaced_bytes;
  result_.lines = splitter_.lines();
  result_.box_characters = splitter_.box_characters();
  result_.bom = splitter_.bom();
  return result_;
}

}  // namespace vemaru::detail

namespace vemaru {

Converter::Converter(Encoding source_encoding, const Options& options, Sink& output)
    : core_(std::make_unique<detail::ConverterCore>(source_encoding, options, output)) {}

Converter::~Converter() = default;

bool Converter::feed(std::string_view bytes) { return core_->feed(bytes); }

Result Converter::finish() { return core_->finish(); }

}  // namespace vemaru
