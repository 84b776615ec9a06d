// The stamping plan for JavaScript: a file given by its first and last bytes,
// prepared and planned for a tag in one call each. Every entry catches what
// is raised below it and leaves the outcome where the JavaScript side reads it
// next: nothing raised crosses into JavaScript, and nothing is kept between
// calls but that outcome.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/error.h"
#include "frame/failure_message.h"
#include "tag/marker.h"
#include "stamp/memory_file.h"
#include "stamp/plan.h"
#include "stamp/unsigned_stamp.h"
#include "stamp/wasm/window_source.h"

namespace {

using stamp::wasm::NeedMore;
using stamp::wasm::WindowSource;

enum Status { kDone = 0, kFailed = 1, kNeedMore = 2 };

// A failure's kind as JavaScript reads it, by name: npm (src/failure.js)
// gives each its code.
std::string_view name_of(frame::ErrorKind kind) {
  using frame::ErrorKind;
  switch (kind) {
    case ErrorKind::refused: return "refused";
    case ErrorKind::usage: return "usage";
    case ErrorKind::read: return "read";
    case ErrorKind::write: return "write";
    case ErrorKind::out_of_range: return "out of range";
    case ErrorKind::out_of_memory: return "out of memory";
  }
  return "refused";
}

// The last call's outcome.
struct Outcome {
  Status status = kDone;
  std::string_view kind;     // of a failure, its name
  std::string_view message;  // of a failure: `text`, or the one of memory exhaustion
  std::string text;
  NeedMore need;
  std::uint64_t length = 0;
  std::vector<stamp::Piece> pieces;
};
Outcome outcome;

// The shortest tag: of all tags, its stamp reads the most of the file's end
// for the proof, and is the last that a stamp too large refuses.
constexpr std::string_view kProbeTag = "PROD";

// How far from the end an earlier stamp and the proof's last bytes can reach.
constexpr std::uint64_t kEndReach = stamp::kStampReach + tag::kWindowSize;

// The bytes given, where JavaScript put them for this call.
struct Given {
  std::string_view name;
  std::string_view head;
  std::string_view end;
  std::uint64_t size = 0;

  bool is_whole() const { return head.size() >= size; }
};

Given given(const char* head, std::size_t head_size, const char* end, std::size_t end_size, double size,
            const char* name, std::size_t name_size) {
  Given g{{name, name_size}, {head, head_size}, {end, end_size}, static_cast<std::uint64_t>(size)};
  if (g.head.size() >= g.size) g.end = {};  // the whole file
  return g;
}

// What `source` lacked, as sides at least as long as those given: both the
// whole file when together they would reach over all of it.
NeedMore asked(const Given& g, const NeedMore& need) {
  NeedMore more{std::max<std::uint64_t>(need.head, g.head.size()), std::max<std::uint64_t>(need.end, g.end.size())};
  if (more.head + more.end >= g.size) more = {g.size, g.size};
  return more;
}

template <typename Call>
int guarded(Call call) noexcept {
  outcome = Outcome{};
  try {
    call();
  } catch (const NeedMore& need) {
    outcome = Outcome{};
    outcome.status = kNeedMore;
    outcome.need = need;
  } catch (...) {
    const frame::Failure failure = frame::current_failure();
    outcome = Outcome{};
    outcome.status = kFailed;
    outcome.kind = name_of(failure.kind);
    // Out of memory, its copy may not fit either: the frames' own text then.
    try {
      outcome.text = std::string(failure.message);
      outcome.message = outcome.text;
    } catch (...) {
      outcome.kind = name_of(frame::ErrorKind::out_of_memory);
      outcome.message = frame::kOutOfMemory;
    }
  }
  return outcome.status;
}

// Prepares the file. Of a file given in part it then plans a probe with
// every read outside the bytes given noted: what a CheckSum summed anew, the
// old one's words and the proof read is then known to be there for any
// tag's plan.
void prepare(const Given& g) {
  if (g.is_whole()) {
    stamp::MemorySource source(std::string(g.name), g.head);
    stamp::check_stampable(stamp::prepare_stamp(source, g.name));  // refused whatever the tag: by prepare
    return;
  }
  const std::uint64_t reach = std::min(g.size, kEndReach);
  if (g.head.size() < g.size && g.end.size() < reach) throw asked(g, {0, reach});
  WindowSource source(g.name, g.head, g.end, g.size);
  try {
    const stamp::PreparedFile file = stamp::prepare_stamp(source, g.name);
    stamp::check_stampable(file);  // refused whatever the tag: by prepare
    source.record(true);
    try {
      stamp::plan_stamp(source, file, kProbeTag);
    } catch (const frame::Error&) {
      // A refusal of the probe's stamp; its reads are all noted.
    }
  } catch (const NeedMore&) {
  }
  if (source.missed_any()) throw asked(g, source.need());
}

void plan_from(stamp::Source& source, const Given& g, std::string_view tag) {
  const stamp::Plan plan = stamp::plan_stamp(source, stamp::prepare_stamp(source, g.name), tag);
  outcome.length = plan.size();
  outcome.pieces = plan.pieces();
}

void plan(const Given& g, std::string_view tag) {
  if (g.is_whole()) {
    stamp::MemorySource source(std::string(g.name), g.head);
    return plan_from(source, g, tag);
  }
  WindowSource source(g.name, g.head, g.end, g.size);
  try {
    plan_from(source, g, tag);
  } catch (const NeedMore&) {
    throw asked(g, source.need());
  }
}

const stamp::Piece& piece(std::size_t index) { return outcome.pieces[index]; }

}  // namespace

extern "C" {

// Sizes and positions cross as doubles, exact up to 2^53 bytes.

int prodtag_wasm_prepare(const char* head, std::size_t head_size, const char* end, std::size_t end_size, double size,
                         const char* name, std::size_t name_size) {
  return guarded([&] { prepare(given(head, head_size, end, end_size, size, name, name_size)); });
}

int prodtag_wasm_plan(const char* head, std::size_t head_size, const char* end, std::size_t end_size, double size,
                      const char* name, std::size_t name_size, const char* tag, std::size_t tag_size) {
  return guarded([&] { plan(given(head, head_size, end, end_size, size, name, name_size), {tag, tag_size}); });
}

const char* prodtag_wasm_kind() { return outcome.kind.data(); }
std::size_t prodtag_wasm_kind_size() { return outcome.kind.size(); }
const char* prodtag_wasm_message() { return outcome.message.data(); }
std::size_t prodtag_wasm_message_size() { return outcome.message.size(); }
double prodtag_wasm_need_head() { return static_cast<double>(outcome.need.head); }
double prodtag_wasm_need_end() { return static_cast<double>(outcome.need.end); }

double prodtag_wasm_length() { return static_cast<double>(outcome.length); }
std::size_t prodtag_wasm_piece_count() { return outcome.pieces.size(); }
double prodtag_wasm_piece_at(std::size_t index) { return static_cast<double>(piece(index).at); }
double prodtag_wasm_piece_length(std::size_t index) { return static_cast<double>(piece(index).length); }
int prodtag_wasm_piece_from_file(std::size_t index) { return piece(index).from_file ? 1 : 0; }
double prodtag_wasm_piece_file_offset(std::size_t index) { return static_cast<double>(piece(index).file_offset); }
const char* prodtag_wasm_piece_bytes(std::size_t index) { return piece(index).bytes.data(); }

}  // extern "C"
