// Writes platform/cp932_table.inc, code page 932 in both directions, from
// ICU's converter for Microsoft's code page ("windows-31j"):
//
//   generate_cp932_table > platform/cp932_table.inc
//   generate_cp932_table --check platform/cp932_table.inc   exit 1 when it differs
//
// scripts/generate-cp932-table builds and runs it. 0x00-0x7F are not in the
// table: they are themselves (ICU's table is IBM-943's, which swaps 0x1A, 0x1C
// and 0x7F as IBM PCs did; Microsoft's does not). Where several codes decode
// to one character (the NEC and IBM copies of a symbol or kanji), ICU's encoder
// names the one Windows writes.
#include <unicode/ucnv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool is_lead(unsigned b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// The code after code in the code space's order: single bytes that are no
// lead byte, then lead by lead the trail bytes 0x40-0x7E and 0x80-0xFC. The
// same order as next_code() in platform/text.cpp.
unsigned next_code(unsigned code) {
  if (code < 0x100) {
    do ++code;
    while (code < 0x100 && is_lead(code));
    return code;
  }
  unsigned lead = code >> 8, trail = code & 0xFF;
  if (trail == 0x7E) return lead << 8 | 0x80;
  if (trail != 0xFC) return lead << 8 | (trail + 1);
  return (lead == 0x9F ? 0xE0 : lead + 1) << 8 | 0x40;
}

struct Converter {
  std::unique_ptr<UConverter, decltype(&ucnv_close)> cnv{nullptr, &ucnv_close};

  Converter() {
    UErrorCode status = U_ZERO_ERROR;
    cnv.reset(ucnv_open("windows-31j", &status));
    if (U_FAILURE(status))
      fail(std::string("cannot open ICU's windows-31j converter: ") + u_errorName(status));
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(cnv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  }

  [[noreturn]] static void fail(const std::string& message) {
    std::fprintf(stderr, "generate_cp932_table: %s\n", message.c_str());
    std::exit(1);
  }

  // Returns the one BMP character that code decodes to, if any.
  std::optional<char16_t> decode(unsigned code) {
    char bytes[2];
    int size = 0;
    if (code >= 0x100) bytes[size++] = static_cast<char>(code >> 8);
    bytes[size++] = static_cast<char>(code & 0xFF);
    UErrorCode error = U_ZERO_ERROR;
    UChar out[4];
    ucnv_resetToUnicode(cnv.get());
    int n = ucnv_toUChars(cnv.get(), out, 4, bytes, size, &error);
    if (U_FAILURE(error) || n != 1) return std::nullopt;
    return static_cast<char16_t>(out[0]);
  }

  // Returns the code ICU writes for u, if one.
  std::optional<unsigned> encode(char16_t u) {
    UErrorCode error = U_ZERO_ERROR;
    char out[4];
    const UChar in = u;
    ucnv_resetFromUnicode(cnv.get());
    int n = ucnv_fromUChars(cnv.get(), out, 4, &in, 1, &error);
    if (U_FAILURE(error) || n < 1 || n > 2) return std::nullopt;
    auto byte = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(out[i])); };
    return n == 1 ? byte(0) : byte(0) << 8 | byte(1);
  }
};

std::string hex(unsigned value, int digits) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// Writes items as an initializer list, as many to a line as fit in 100 columns.
void write_items(std::ostringstream& out, const std::vector<std::string>& items) {
  std::string line = "   ";
  for (const std::string& item : items) {
    if (line.size() + 1 + item.size() + 1 > 100) {
      out << line << '\n';
      line = "   ";
    }
    line += ' ' + item + ',';
  }
  if (line.size() > 3) out << line << '\n';
}

std::string generate() {
  Converter icu;
  // The codes of the code space in order, with what they decode to.
  std::vector<std::pair<unsigned, char16_t>> defined;
  unsigned code = 0x80;
  for (; code < 0x100; code = next_code(code))
    if (auto u = icu.decode(code)) defined.emplace_back(code, *u);
  for (code = 0x8140; code <= 0xFCFC; code = next_code(code))
    if (auto u = icu.decode(code)) defined.emplace_back(code, *u);

  // Stretches of consecutive codes; within one, a run of at least kLinear codes
  // whose characters follow each other is a stretch of its own, and the
  // characters of the rest are listed.
  constexpr std::size_t kLinear = 4;
  struct Stretch {
    unsigned code, count;
    char16_t first;  // 0: listed
  };
  std::vector<Stretch> stretches;
  std::vector<char16_t> listed;
  for (std::size_t i = 0; i < defined.size();) {
    std::size_t end = i + 1;
    while (end < defined.size() && defined[end].first == next_code(defined[end - 1].first)) ++end;
    // [i, end) are consecutive codes.
    for (std::size_t j = i; j < end;) {
      std::size_t run = j + 1;
      while (run < end && defined[run].second == defined[run - 1].second + 1) ++run;
      auto count = static_cast<unsigned>(run - j);
      if (count >= kLinear) {
        stretches.push_back({defined[j].first, count, defined[j].second});
      } else {
        // Joins the listed stretch before when that one ends right before j.
        if (j > i && stretches.back().first == 0)
          stretches.back().count += count;
        else
          stretches.push_back({defined[j].first, count, 0});
        for (std::size_t k = j; k < run; ++k) listed.push_back(defined[k].second);
      }
      j = run;
    }
    i = end;
  }

  // Characters that several codes decode to, and the code ICU writes for each.
  std::map<char16_t, std::vector<unsigned>> codes_of;
  for (auto [c, u] : defined) codes_of[u].push_back(c);
  std::vector<std::pair<char16_t, unsigned>> preferred;
  for (const auto& [u, codes] : codes_of) {
    if (u < 0x80) Converter::fail("a code >= 0x80 decodes to " + hex(u, 4));
    auto written = icu.encode(u);
    if (!written || icu.decode(*written) != u)
      Converter::fail("ICU writes no code that decodes back to " + hex(u, 4));
    if (codes.size() > 1) preferred.emplace_back(u, *written);
  }

  std::ostringstream out;
  out << "// Generated by scripts/generate-cp932-table from ICU's windows-31j converter; do not "
         "edit.\n"
         "// Code page 932 as Windows maps it, for platform/text.cpp: the bytes 0x00-0x7F are\n"
         "// themselves and not listed here.\n"
         "// clang-format off\n\n";
  out << "// Codes in the code space's order (next_code): single bytes, then lead by lead the\n"
         "// trail bytes 0x40-0x7E and 0x80-0xFC. A stretch is `count` codes from `code` on that\n"
         "// decode to first, first + 1, ..., or, where first is 0, to the next `count`\n"
         "// characters of kCp932Listed. Codes in no stretch are not defined.\n";
  out << "inline constexpr Cp932Stretch kCp932Stretches[] = {\n";
  std::vector<std::string> items;
  for (const Stretch& s : stretches)
    items.push_back("{" + hex(s.code, 4) + ", " + std::to_string(s.count) + ", " + hex(s.first, 4) +
                    "}");
  write_items(out, items);
  out << "};\n\n";
  out << "// The characters of the stretches whose first is 0, stretch by stretch.\n";
  out << "inline constexpr char16_t kCp932Listed[] = {\n";
  items.clear();
  for (char16_t u : listed) items.push_back(hex(u, 4));
  write_items(out, items);
  out << "};\n\n";
  out << "// Characters that several codes decode to, and the code Windows writes for each.\n";
  out << "inline constexpr Cp932Preferred kCp932Preferred[] = {\n";
  items.clear();
  for (auto [u, c] : preferred) items.push_back("{" + hex(u, 4) + ", " + hex(c, 4) + "}");
  write_items(out, items);
  out << "};\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string table = generate();
  if (argc == 1) {
    std::fwrite(table.data(), 1, table.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc != 3 || std::string(argv[1]) != "--check") {
    std::fprintf(stderr, "usage: generate_cp932_table [--check FILE]\n");
    return 2;
  }
  std::ifstream file(argv[2], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "generate_cp932_table: cannot open '%s'\n", argv[2]);
    return 1;
  }
  std::string committed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (committed == table) return 0;
  std::istringstream a(committed), b(table);
  std::string line_a, line_b;
  int line = 1;
  while (std::getline(a, line_a) && std::getline(b, line_b) && line_a == line_b) ++line;
  std::fprintf(stderr,
               "%s:%d: differs from what ICU's windows-31j converter gives; run "
               "scripts/generate-cp932-table\n",
               argv[2], line);
  return 1;
}
