#include "threads/pipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "grid/asciidoc.h"
#include "grid/column_rules.h"
#include "grid/lines.h"
#include "lines/scan.h"
#include "threads/writer_stage.h"

namespace vemaru::detail {
namespace {

// A sink that keeps the CSV of one chunk.
struct ChunkOutput final : Sink {
  std::string bytes;
  void write(std::string_view more) override { bytes.append(more); }
};

// How whole lines, from a line start, begin.
struct LinesStart {
  // The lines before the first content or frame line: they change nothing
  // but the count of lines.
  std::size_t quiet = 0;
  std::uint64_t quiet_lines = 0;
  // The end of the first frame line (a top border, a bottom border or, unless
  // in one-line mode, a separator): after it no row is in progress, whatever
  // came before. In one-line mode none ever is at a line start. The size of
  // the lines when they hold no frame line.
  std::size_t head = 0;
  // Where the lines a worker converts end: the size of the lines in the
  // format reading; in the grid reading the end of the last line that no
  // table spans, after which the reading stands as it did after head.
  std::size_t tail = 0;
};

LinesStart start_of_lines(Encoding encoding, bool one_line, const unsigned char* p,
                          std::size_t size, LineScan& scan) {
  LinesStart start;
  if (one_line) return start;
  // Small windows keep the scan's table of lines small.
  constexpr std::size_t kWindow = 4 * 1024;
  bool quiet = true;
  std::size_t at = 0;
  while (at < size) {
    // A window holds at least one whole line, as the lines end with one.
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

// Tells whether the line [a, b) of p, ended by the LF at b - 1, is blank
// (spaces and tabs), short of a long line (which the reading passes over
// without forgetting a tree's line before it). A line with a CR inside is not
// looked at: it is two lines.
bool grid_blank_at(std::size_t long_line, const unsigned char* p, std::size_t a, std::size_t b) {
  std::size_t n = b - 1 - a;
  if (n > 0 && p[a + n - 1] == '\r') --n;
  if (n >= long_line) return false;
  for (std::size_t i = a; i < a + n; ++i)
    if (p[i] != ' ' && p[i] != '\t') return false;
  return true;
}

// Tells whether the line [a, b) of p may be a column rule by its bytes,
// escape sequences and all: an ESC, or runs of - or = among spaces (the
// ideographic space's bytes too), one of three.
bool may_be_column_rule(const unsigned char* p, std::size_t a, std::size_t b) {
  bool long_run = false;
  std::size_t run = 0;
  unsigned char last = 0;
  for (std::size_t i = a; i < b; ++i) {
    const unsigned char c = p[i];
    if (c == 0x1B) return true;
    if (c == '-' || c == '=') {
      run = c == last ? run + 1 : 1;
      long_run |= run >= 3;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != 0xE3 && c != 0x80 &&
               c != 0x81 && c != 0x40) {
      return false;
    }
    last = c;
  }
  return long_run;
}

// Counts the lines since the last that may be a column rule or an AsciiDoc
// block's delimiter, to tell the lines that no table of the grid reading
// spans: a blank line with no such line in the kColumnRuleBlankReach lines
// before it (an AsciiDoc block closes within kAsciiDocReachLines or is no table). Any other line of
// prose may be a line of a table ruled by column rules alone (grid/column_rules.h), which a blank
// line ends but under such a rule near above. The lines before the first are unknown: a rule may
// stand right before it.
static_assert(kAsciiDocReachLines <= kColumnRuleBlankReach);
struct GridCuts {
  std::size_t since_rule = 0;
  // Takes the next line, [a, b) of p, and tells whether no table spans it.
  bool cut_at(std::size_t long_line, const unsigned char* p, std::size_t a, std::size_t b) {
    if (grid_blank_at(long_line, p, a, b)) {
      const bool cut = since_rule >= kColumnRuleBlankReach;
      ++since_rule;
      return cut;
    }
    since_rule =
        may_be_column_rule(p, a, b) || may_be_asciidoc_delimiter(p, a, b) ? 0 : since_rule + 1;
    return false;
  }
};

// Counts the whole lines at the end of [p, p + size), from the last back,
// up to the first that may be a column rule or kColumnRuleBlankReach of
// them: what GridCuts::since_rule is after them. The first line of p counts
// only when it starts there (at_start), else it may be any line's end.
std::size_t lines_since_rule(const unsigned char* p, std::size_t size, bool at_start) {
  std::size_t lines = 0;
  std::size_t b = size;  // the end of the line in hand, past its LF
  while (b > 0 && lines < kColumnRuleBlankReach) {
    std::size_t a = b - 1;
    while (a > 0 && p[a - 1] != '\n') --a;
    if (a == 0 && !at_start) break;
    // The source's first line may start with a byte order mark.
    const std::size_t from = a == 0 && b >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    if (may_be_column_rule(p, a + from, b) || may_be_asciidoc_delimiter(p, a + from, b)) break;
    ++lines;
    b = a;
  }
  // Nothing before the start of the source: no rule.
  if (b == 0 && at_start) return kColumnRuleBlankReach;
  return lines;
}

// A worker of the grid reading converts no line longer than this unless it
// is prose by its bytes: cutting a line into cells takes working space of
// some 60 bytes for each of its bytes, which each thread keeps for the next
// line; the calling thread reads longer ones.
constexpr std::size_t kGridWorkerLine = 4096;

// How whole lines, from a line start, begin and end in the grid reading: head
// is the end of the first line that no table spans, tail that of the last
// before the first line after head longer than kGridWorkerLine that is not
// prose by its bytes. Between them a converter that starts fresh reads as
// one that read all of the source before. Without two such lines, head = tail = size.
// since_rule: the lines before p known to hold no column rule (GridCuts).
LinesStart grid_lines_start(Encoding encoding, std::size_t long_line, const unsigned char* p,
                            std::size_t size, std::size_t since_rule) {
  LinesStart start;
  start.head = start.tail = size;
  GridCuts cuts;
  cuts.since_rule = since_rule;
  std::size_t a = 0;
  for (; a < size;) {
    const auto* lf = static_cast<const unsigned char*>(std::memchr(p + a, '\n', size - a));
    const std::size_t b = static_cast<std::size_t>(lf - p) + 1;
    if (cuts.cut_at(long_line, p, a, b)) {
      start.head = b;
      break;
    }
    a = b;
  }
  if (start.head == size) return start;
  // The last line that no table spans before the first line longer than a
  // worker takes that is not prose by its bytes.
  start.tail = start.head;
  for (std::size_t from = start.head; from < size;) {
    const auto* lf = static_cast<const unsigned char*>(std::memchr(p + from, '\n', size - from));
    const std::size_t to = static_cast<std::size_t>(lf - p) + 1;
    if (to - from > kGridWorkerLine &&
        !is_plain_prose(encoding,
                        std::string_view(reinterpret_cast<const char*>(p + from), to - 1 - from)))
      break;
    if (cuts.cut_at(long_line, p, from, to)) start.tail = to;
    from = to;
  }
  return start;
}

// One chunk in the ring: what a worker made of it, and the bytes of it that
// the calling thread reads itself.
//
// Who may touch it is its ticket: the chunk number times four plus its stage.
// A worker waits until the slot is free for its chunk, the calling thread
// until it is ready. The ticket has a mutex and a condition variable of its
// own rather than std::atomic's wait, whose fallback where the platform has
// no futex (libstdc++ 12 for Windows) can miss a wake-up and hang the run.
// A ticket changes once a chunk, so the lock costs nothing that shows.
struct Slot {
  enum Stage : std::uint64_t { free = 0, taken = 1, ready = 2 };

  static constexpr std::uint64_t ticket(std::uint64_t chunk, Stage stage) {
    return chunk << 2 | stage;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t state = 0;  // guarded by mutex
  std::size_t size = 0;     // bytes read; below the chunk size only at the end of the file
  // The bytes the calling thread feeds, one part after another: what leads up
  // to the first line end; the whole lines from the first that is not quiet
  // up to the first frame line; the whole lines after those the worker
  // converted (in the grid reading); what follows the last line end. The
  // middle two are empty unless the chunk holds two line ends (lines).
  std::string edges;
  std::size_t lead = 0;
  std::size_t head = 0;
  std::size_t after = 0;
  bool lines = false;
  std::uint64_t quiet_lines = 0;  // before the head: they change only the count of lines
  std::size_t since_rule = 0;     // grid reading: the lines before the chunk with no column rule
  ChunkOutput csv;
  // The whole lines after the head, converted; kept from chunk to chunk
  // with the room its buffers took.
  std::unique_ptr<ConverterCore> rest;
  bool rest_used = false;  // rest holds this chunk's lines
};

// What a worker keeps from chunk to chunk: the chunk's bytes are read and
// scanned here, and only the few that the calling thread needs wait in the
// slot, so that the ring holds little more than the chunks' CSV.
// How far back before its chunk a worker of the grid reading reads, to learn
// whether a column rule stands near before it.
constexpr std::size_t kGridLookBack = 32 * 1024;

struct WorkerRoom {
  std::unique_ptr<char[]> bytes;
  std::vector<char> before;  // the source's bytes before a chunk, and its first line
  LineScan scan;
  std::string output;  // lent to the slot's converter while it converts
};

}  // namespace

struct Pipeline::State {
  State(ConverterCore& converter, const Options& options, unsigned threads, std::size_t chunk)
      : main_(converter),
        options_(options),
        threads_(std::clamp(threads, 1u, 64u)),
        chunk_(std::max<std::size_t>(1, chunk)),
        // Four chunks a thread: the calling thread joins them in order, and
        // a chunk that takes long must not keep the others from starting.
        slots_(4 * threads_) {
    for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i].state = Slot::ticket(i, Slot::free);
  }

  void run(PositionalSource& source, std::uint64_t offset,
           const std::function<void(std::size_t)>& on_read) {
    source_ = &source;
    offset_ = offset;
    on_read_ = &on_read;
    const std::uint64_t size = source.size();
    chunks_ = size > offset ? (size - offset + chunk_ - 1) / chunk_ : 0;
    // The joined CSV is written on a thread of its own meanwhile; the
    // converter writes to its output again once all of it is written.
    Sink& output = *main_.output();
    WriterStage stage(output);
    main_.redirect_output(stage);
    std::vector<std::thread> workers;
    const std::uint64_t helpers = std::min<std::uint64_t>(threads_, chunks_);
    for (std::uint64_t i = 0; i < helpers; ++i) workers.emplace_back([this] { work(); });
    bool at_end = false;
    try {
      at_end = join(stage);
    } catch (...) {
      fail(std::current_exception());
    }
    stop_all();
    for (std::thread& worker : workers) worker.join();
    main_.redirect_output(output);
    if (!error_) {
      try {
        stage.finish();
      } catch (...) {
        error_ = std::current_exception();
      }
    }
    if (error_) std::rethrow_exception(error_);
    // A file that grew after its size was taken is read on, as it comes.
    if (!at_end && !main_.stopped()) read_on(offset + chunks_ * chunk_);
  }

 private:
  // On a worker thread: takes chunk after chunk until there are none.
  void work() {
    WorkerRoom room;
    for (;;) {
      const std::uint64_t k = next_.fetch_add(1);
      if (k >= chunks_) return;
      Slot& slot = slots_[k % slots_.size()];
      if (!wait_for(slot, Slot::ticket(k, Slot::free))) return;
      set(slot, Slot::ticket(k, Slot::taken));
      try {
        prepare(slot, k, room);
      } catch (...) {
        fail(std::current_exception());
        return;
      }
      set(slot, Slot::ticket(k, Slot::ready));
    }
  }

  // Reads chunk k and converts its whole lines into the slot.
  void prepare(Slot& slot, std::uint64_t k, WorkerRoom& room) {
    if (!room.bytes) room.bytes.reset(new char[chunk_]);
    char* bytes = room.bytes.get();
    std::size_t size = 0;
    const std::uint64_t at = offset_ + k * chunk_;
    while (size < chunk_) {
      const std::size_t n = source_->read_at(bytes + size, chunk_ - size, at + size);
      if (n == 0) break;
      size += n;
    }
    if (*on_read_ && size > 0) (*on_read_)(size);
    slot.size = size;
    slot.rest_used = false;
    slot.lines = false;
    slot.quiet_lines = 0;
    slot.head = slot.after = 0;
    slot.csv.bytes.clear();
    slot.edges.clear();
    // The edges are parts of the chunk: room for all of it at once, as a
    // chunk of one table (with no line to cut at) fills them, where growing
    // by appends would leave twice the room in each slot of the ring.
    slot.edges.reserve(size);
    const auto* first = static_cast<const char*>(std::memchr(bytes, '\n', size));
    if (first == nullptr) {
      slot.lead = size;
      slot.edges.assign(bytes, size);
      return;
    }
    const std::size_t begin = static_cast<std::size_t>(first - bytes) + 1;
    if (main_.grid()) slot.since_rule = since_rule_before(k, room, bytes, begin);
    std::size_t end = begin;
    for (std::size_t i = size; i > begin; --i) {
      if (bytes[i - 1] == '\n') {
        end = i;
        break;
      }
    }
    slot.lead = begin;
    slot.edges.assign(bytes, begin);
    if (end > begin) {
      slot.lines = true;
      convert_lines(slot, bytes + begin, end - begin, room);
    }
    slot.edges.append(bytes + end, size - end);
  }

  // Tells how many lines before the first whole line of chunk k (which
  // starts at begin in its bytes) are known to hold no column rule, reading
  // back into the source before the chunk: where a blank line no table
  // spans may come that early, the calling thread reads little of the chunk.
  std::size_t since_rule_before(std::uint64_t k, WorkerRoom& room, const char* bytes,
                                std::size_t begin) {
    const std::uint64_t at = offset_ + k * chunk_;
    // Offsets are the file's: the bytes before offset_ (read before the
    // pipeline ran) are there too.
    const std::size_t back = static_cast<std::size_t>(std::min<std::uint64_t>(at, kGridLookBack));
    room.before.resize(back + begin);
    std::size_t got = 0;
    while (got < back) {
      const std::size_t n = source_->read_at(room.before.data() + got, back - got, at - back + got);
      if (n == 0) break;
      got += n;
    }
    if (got < back) return 0;  // the source changed under us: nothing is known
    std::memcpy(room.before.data() + back, bytes, begin);
    return lines_since_rule(reinterpret_cast<const unsigned char*>(room.before.data()),
                            back + begin, at == back);
  }

  // Converts the whole lines [p, p + size) of the slot's chunk from just past
  // their head, and keeps in the slot's edges the parts the calling thread reads.
  void convert_lines(Slot& slot, const char* p, std::size_t size, WorkerRoom& room) {
    auto u = reinterpret_cast<const unsigned char*>(p);
    LinesStart start;
    if (main_.grid()) {
      start = grid_lines_start(main_.encoding(), main_.long_line_bytes(), u, size, slot.since_rule);
    } else {
      start = start_of_lines(main_.encoding(), main_.one_line(), u, size, room.scan);
      start.tail = size;
    }
    slot.quiet_lines = start.quiet_lines;
    slot.head = start.head - start.quiet;
    slot.edges.append(p + start.quiet, slot.head);
    std::size_t after = start.head;
    if (start.head != start.tail) {
      // A converter that stopped may have stopped anywhere: it is made again.
      if (slot.rest && !slot.rest->stopped()) {
        slot.rest->restart_piece();
      } else {
        slot.rest =
            std::make_unique<ConverterCore>(main_.encoding(), options_, slot.csv, /*piece=*/true);
        slot.rest->set_long_line_bytes(main_.long_line_bytes());
        slot.rest->set_grid_hold_bytes(main_.grid_hold_bytes());
      }
      slot.rest_used = true;
      // The converter writes into the worker's room for output, which then
      // becomes the slot's CSV without a copy; the slot's old CSV buffer is
      // the worker's room for the next chunk.
      slot.rest->swap_output_room(room.output);
      slot.rest->feed(std::string_view(p + start.head, start.tail - start.head));
      slot.rest->take_output(slot.csv.bytes);
      slot.rest->swap_output_room(room.output);
      // The piece ends after a line that no table spans: nothing is held.
      slot.rest->release_room();
      after = start.tail;
    }
    slot.after = size - after;
    slot.edges.append(p + after, slot.after);
  }

  // On the calling thread: joins the chunks in order, their CSV written
  // through stage. Returns true when a chunk ended short of its size: the end
  // of the file.
  bool join(WriterStage& stage) {
    ConverterCore& m = main_;
    for (std::uint64_t k = 0; k < chunks_; ++k) {
      Slot& slot = slots_[k % slots_.size()];
      if (!wait_for(slot, Slot::ticket(k, Slot::ready))) return true;
      const char* edges = slot.edges.data();
      // What leads up to the first line end finishes the line in progress.
      m.feed(std::string_view(edges, slot.lead));
      std::size_t at = slot.lead;
      if (slot.lines && !m.stopped()) {
        m.count_lines(slot.quiet_lines);
        m.feed(std::string_view(edges + at, slot.head));
        if (slot.rest_used && !m.stopped()) {
          // The chunk's CSV goes to the writer by a swap of buffers, after
          // what the calling thread wrote itself.
          m.flush_output();
          stage.hand(slot.csv.bytes);
          m.adopt(*slot.rest, {});
        }
        // The lines after those the worker converted (in the grid reading).
        m.feed(std::string_view(edges + at + slot.head, slot.after));
      }
      at += slot.head + slot.after;
      // What follows the last line end starts the next line in progress.
      m.feed(std::string_view(edges + at, slot.edges.size() - at));
      const bool short_chunk = slot.size < chunk_;
      set(slot, Slot::ticket(k + slots_.size(), Slot::free));
      if (m.stopped() || short_chunk) return true;
    }
    return false;
  }

  // Reads the file on from at on the calling thread, to its end.
  void read_on(std::uint64_t at) {
    std::unique_ptr<char[]> buffer(new char[chunk_]);
    while (!main_.stopped()) {
      const std::size_t n = source_->read_at(buffer.get(), chunk_, at);
      if (n == 0) return;
      if (*on_read_) (*on_read_)(n);
      at += n;
      main_.feed(std::string_view(buffer.get(), n));
    }
  }

  // Waits until the slot's ticket is want; false when the run stopped first.
  bool wait_for(Slot& slot, std::uint64_t want) {
    std::unique_lock lock(slot.mutex);
    slot.changed.wait(lock, [&] { return stopped_.load() || slot.state == want; });
    return !stopped_.load();
  }

  // Gives the slot its next ticket and wakes whoever waits on it.
  static void set(Slot& slot, std::uint64_t ticket) {
    {
      std::lock_guard lock(slot.mutex);
      slot.state = ticket;
    }
    slot.changed.notify_all();
  }

  // Stops every worker and the calling thread where they wait. Taking each
  // slot's lock before the wake-up means that a thread about to wait either
  // sees the stop or is waiting already when it comes.
  void stop_all() {
    stopped_.store(true);
    for (Slot& slot : slots_) {
      { std::lock_guard lock(slot.mutex); }
      slot.changed.notify_all();
    }
  }

  void fail(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = error;
    }
    stop_all();
  }

  ConverterCore& main_;
  const Options options_;
  const unsigned threads_;
  const std::size_t chunk_;
  std::vector<Slot> slots_;
  PositionalSource* source_ = nullptr;
  std::uint64_t offset_ = 0;
  const std::function<void(std::size_t)>* on_read_ = nullptr;
  std::uint64_t chunks_ = 0;
  std::atomic<std::uint64_t> next_{0};  // the next chunk a worker takes
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;  // guards error_
  std::exception_ptr error_;
};

Pipeline::Pipeline(ConverterCore& converter, const Options& options, unsigned threads,
                   std::size_t chunk)
    : state_(std::make_unique<State>(converter, options, threads, chunk)) {}

Pipeline::~Pipeline() = default;

void Pipeline::run(PositionalSource& source, std::uint64_t offset,
                   const std::function<void(std::size_t)>& on_read) {
  state_->run(source, offset, on_read);
}

}  // namespace vemaru::detail
