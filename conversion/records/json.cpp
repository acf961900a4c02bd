// The JSON writers of records.
#include <cstdio>

#include "vemaru/records.h"

namespace vemaru {

namespace {

constexpr std::size_t kFlushSize = 64 * 1024;

void append_cells(const std::string_view* cells, std::size_t count, std::string& out) {
  out.push_back('[');
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.append(", ");
    append_json_string(cells[i], out);
  }
  out.push_back(']');
}

}  // namespace

void append_json_string(std::string_view text, std::string& out) {
  out.push_back('"');
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default: {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04X", c);
        out.append(escape);
      }
    }
  }
  out.append(text.substr(plain));
  out.push_back('"');
}

void JsonSink::begin_table(std::uint64_t line) {
  buffer_.append(tables_++ == 0 ? "[\n" : ",\n");
  buffer_.append("  {\"line\": " + std::to_string(line) + ", \"records\": [");
  records_ = 0;
}

void JsonSink::record(std::uint64_t, const std::string_view* cells, std::size_t count) {
  buffer_.append(records_++ == 0 ? "\n    " : ",\n    ");
  append_cells(cells, count, buffer_);
  flush_if_full();
}

void JsonSink::end_table() { buffer_.append("\n  ]}"); }

void JsonSink::finish() {
  buffer_.append(tables_ == 0 ? "[]\n" : "\n]\n");
  out_.write(buffer_);
  buffer_.clear();
}

void JsonSink::flush_if_full() {
  if (buffer_.size() < kFlushSize) return;
  out_.write(buffer_);
  buffer_.clear();
}

void JsonLinesSink::begin_table(std::uint64_t) { ++table_; }

void JsonLinesSink::record(std::uint64_t line, const std::string_view* cells, std::size_t count) {
  buffer_.append("{\"table\": " + std::to_string(table_) + ", \"line\": " + std::to_string(line) +
                 ", \"cells\": ");
  append_cells(cells, count, buffer_);
  buffer_.append("}\n");
  if (buffer_.size() >= kFlushSize) {
    out_.write(buffer_);
    buffer_.clear();
  }
}

void JsonLinesSink::end_table() {}

void JsonLinesSink::finish() {
  out_.write(buffer_);
  buffer_.clear();
}

}  // namespace vemaru
