// vemaru-generate: writes synthetic OASYS DOS-text sources for the benchmarks.
//
//   vemaru-generate --size BYTES [--shape pages|dense|grid] [--encoding cp932|utf-8] [--seed N] -o
//   FILE vemaru-generate --batch COUNT [--min-size BYTES] [--max-size BYTES]
//                   [--encoding cp932|utf-8] [--seed N] -d DIR
//
// BYTES takes a suffix k, M or G (powers of 1000) or Ki, Mi or Gi (of 1024).
// The same arguments give the same bytes.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "synthetic.h"

namespace {

using vemaru::Encoding;
using vemaru::bench::SourceGenerator;

constexpr std::string_view kUsage =
    "usage: vemaru-generate --size BYTES [--shape pages|dense|grid] [--encoding cp932|utf-8] "
    "[--seed "
    "N]\n"
    "                       -o FILE\n"
    "       vemaru-generate --batch COUNT [--min-size BYTES] [--max-size BYTES]\n"
    "                       [--encoding cp932|utf-8] [--seed N] -d DIR\n"
    "BYTES may end in k, M, G (x1000) or Ki, Mi, Gi (x1024); FILE may be - for standard output.\n";

// Pages are built in memory and written in blocks of about this size.
constexpr std::size_t kBlockSize = std::size_t{8} << 20;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Arguments {
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> batch;
  std::uint64_t min_size = 2048;
  std::uint64_t max_size = 20480;
  Encoding encoding = Encoding::cp932;
  bool dense = false;  // --shape dense: short rows of short cells, table after table
  bool grid = false;   // --shape grid: box, ASCII and Markdown tables with prose between
  std::uint64_t seed = 1;
  std::string output;
  std::string directory;
};

std::uint64_t parse_count(std::string_view option, std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  std::string_view suffix(end, static_cast<std::size_t>(text.data() + text.size() - end));
  std::uint64_t scale = 1;
  if (suffix == "k" || suffix == "K")
    scale = 1000;
  else if (suffix == "M")
    scale = 1000 * 1000;
  else if (suffix == "G")
    scale = 1000 * 1000 * 1000;
  else if (suffix == "Ki")
    scale = std::uint64_t{1} << 10;
  else if (suffix == "Mi")
    scale = std::uint64_t{1} << 20;
  else if (suffix == "Gi")
    scale = std::uint64_t{1} << 30;
  else if (!suffix.empty())
    error = std::errc::invalid_argument;
  if (error != std::errc() || end == text.data() || value > UINT64_MAX / scale)
    throw UsageError("invalid number for " + std::string(option) + ": '" + std::string(text) + "'");
  return value * scale;
}

Arguments parse(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage.data(), stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) throw UsageError("missing value after " + std::string(option));
    const std::string_view value = argv[++i];
    if (option == "--size")
      args.size = parse_count(option, value);
    else if (option == "--batch")
      args.batch = parse_count(option, value);
    else if (option == "--min-size")
      args.min_size = parse_count(option, value);
    else if (option == "--max-size")
      args.max_size = parse_count(option, value);
    else if (option == "--seed")
      args.seed = parse_count(option, value);
    else if (option == "-o")
      args.output = value;
    else if (option == "-d")
      args.directory = value;
    else if (option == "--shape") {
      if (value == "dense")
        args.dense = true;
      else if (value == "grid")
        args.grid = true;
      else if (value != "pages")
        throw UsageError("unknown shape '" + std::string(value) + "'");
    } else if (option == "--encoding") {
      if (value == "cp932")
        args.encoding = Encoding::cp932;
      else if (value == "utf-8" || value == "utf8")
        args.encoding = Encoding::utf8;
      else
        throw UsageError("unknown encoding '" + std::string(value) + "'");
    } else {
      throw UsageError("unknown option '" + std::string(option) + "'");
    }
  }
  if (args.size.has_value() == args.batch.has_value())
    throw UsageError("give either --size or --batch");
  if (args.size && args.output.empty()) throw UsageError("--size needs -o FILE");
  if (args.batch && args.directory.empty()) throw UsageError("--batch needs -d DIR");
  if (args.min_size > args.max_size) throw UsageError("--min-size is larger than --max-size");
  return args;
}

std::runtime_error io_error(const std::string& what, const std::string& path) {
  return std::runtime_error("cannot " + what + " '" + path + "': " + std::strerror(errno));
}

// Writes a document of exactly size bytes to path ("-": standard output),
// one block of whole pages at a time.
template <class Generator>
void write_source(Generator& generator, std::string& block, std::uint64_t size,
                  const std::string& path) {
  const bool to_stdout = path == "-";
  std::FILE* file = to_stdout ? stdout : std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw io_error("create", path);
  std::uint64_t left = size;
  while (left > 0) {
    block.clear();
    const std::size_t want = left < kBlockSize ? static_cast<std::size_t>(left) : kBlockSize;
    while (block.size() < want) generator.append_page(block);
    if (block.size() >= left) vemaru::bench::cut_to(block, static_cast<std::size_t>(left));
    if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) {
      if (!to_stdout) std::fclose(file);
      throw io_error("write", path);
    }
    left -= block.size();
  }
  if (to_stdout ? std::fflush(file) != 0 : std::fclose(file) != 0) throw io_error("write", path);
}

// The seed of the index-th file of a batch: splitmix64's finaliser, so that
// neighbouring files have unrelated contents.
std::uint64_t file_seed(std::uint64_t seed, std::uint64_t index) {
  std::uint64_t z = seed + (index + 1) * 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

void write_batch(const Arguments& args) {
  std::error_code error;
  std::filesystem::create_directories(args.directory, error);
  if (error) throw std::runtime_error("cannot create '" + args.directory + "': " + error.message());
  const std::uint64_t count = *args.batch;
  const int digits = static_cast<int>(std::to_string(count).size());
  const std::uint64_t spread = args.max_size - args.min_size + 1;
  SourceGenerator generator(args.encoding, args.seed);
  std::string block;
  char name[64];
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t seed = file_seed(args.seed, i);
    generator.reseed(seed);
    std::snprintf(name, sizeof name, "source-%0*llu.txt", digits,
                  static_cast<unsigned long long>(i + 1));
    const std::uint64_t size = args.min_size + (seed >> 11) % spread;
    write_source(generator, block, size, (std::filesystem::path(args.directory) / name).string());
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Arguments args = parse(argc, argv);
    if (args.batch) {
      write_batch(args);
    } else {
      std::string block;
      block.reserve(kBlockSize + (std::size_t{1} << 16));
      if (args.grid) {
        vemaru::bench::GridGenerator generator(args.encoding, args.seed);
        write_source(generator, block, *args.size, args.output);
      } else if (args.dense) {
        vemaru::bench::DenseGenerator generator(args.encoding, args.seed);
        write_source(generator, block, *args.size, args.output);
      } else {
        SourceGenerator generator(args.encoding, args.seed);
        write_source(generator, block, *args.size, args.output);
      }
    }
    return 0;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vemaru-generate: %s\n%s", e.what(), kUsage.data());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vemaru-generate: %s\n", e.what());
    return 1;
  }
}
