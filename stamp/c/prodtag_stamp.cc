// The C interface over the stamping plan. Each entry catches whatever is
// raised below it and turns it into a code and the program's message: no
// exception crosses into C.

#include "stamp/c/prodtag_stamp.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "frame/error.h"
#include "frame/failure_message.h"
#include "stamp/c/buffer_sink.h"
#include "stamp/c/pipe_signal_posix.h"
#include "stamp/memory_file.h"
#include "stamp/plan.h"
#include "stamp/posix_io.h"
#include "stamp/refusal.h"
#include "stamp/show.h"
#include "stamp/source_posix.h"
#include "stamp/stamped_file.h"

struct prodtag_stamp_file {
  std::string name;
  std::string bytes;  // of a file prepared from its bytes: the copy its source reads
  std::unique_ptr<stamp::Source> source;
  stamp::PreparedFile prepared;
  // What it holds, worked out at the first prodtag_stamp_show that succeeds,
  // by one thread, and kept for the tag's bytes.
  mutable std::once_flag shown;
  mutable stamp::Contents contents;
};

struct prodtag_stamp_plan {
  // Borrowed, not owned: writing a range reads the file's source through it, so the file has to
  // outlive the plan.
  const prodtag_stamp_file* file = nullptr;
  stamp::Plan plan;
  // Worked out once at creation and not changed afterwards, so the byte pointers that
  // prodtag_stamp_get_piece hands out stay valid until the plan is freed.
  std::vector<stamp::Piece> pieces;
};

namespace {

using frame::ErrorKind;

// The C interface's numbers are the enumerators' own.
static_assert(static_cast<int>(stamp::FileKind::plain) == PRODTAG_STAMP_KIND_PLAIN &&
              static_cast<int>(stamp::FileKind::unsigned_pe) == PRODTAG_STAMP_KIND_UNSIGNED_PE &&
              static_cast<int>(stamp::FileKind::signed_pe) == PRODTAG_STAMP_KIND_SIGNED &&
              static_cast<int>(stamp::FileKind::signed_appended) == PRODTAG_STAMP_KIND_SIGNED_APPENDED);
static_assert(static_cast<int>(stamp::TagPlace::none) == PRODTAG_STAMP_WHERE_NONE &&
              static_cast<int>(stamp::TagPlace::signature) == PRODTAG_STAMP_WHERE_SIGNATURE &&
              static_cast<int>(stamp::TagPlace::stamp) == PRODTAG_STAMP_WHERE_STAMP &&
              static_cast<int>(stamp::TagPlace::appended) == PRODTAG_STAMP_WHERE_APPENDED &&
              static_cast<int>(stamp::TagPlace::under_signature) == PRODTAG_STAMP_WHERE_UNDER_SIGNATURE);

// What the output descriptor is called in messages, as the program calls
// its standard output.
constexpr std::string_view kOutputName = "-";

// The library's code for each kind of failure.
int code_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::refused: return PRODTAG_STAMP_REFUSED;
    case ErrorKind::usage: return PRODTAG_STAMP_BAD_ARGUMENT;
    case ErrorKind::read: return PRODTAG_STAMP_READ_FAILED;
    case ErrorKind::write: return PRODTAG_STAMP_WRITE_FAILED;
    case ErrorKind::out_of_range: return PRODTAG_STAMP_OUT_OF_RANGE;
    case ErrorKind::out_of_memory: return PRODTAG_STAMP_NO_MEMORY;
  }
  return PRODTAG_STAMP_REFUSED;
}

// Cuts by bytes and keeps one place for the NUL: "Cannot" into a buffer of 5 becomes "Cann" and
// the NUL. With no buffer, or one of size 0, nothing is written, not even the NUL.
void put_message(std::string_view text, char* message, std::size_t message_size) {
  if (!message || message_size == 0) return;
  const std::size_t length = std::min(text.size(), message_size - 1);
  std::memcpy(message, text.data(), length);
  message[length] = '\0';
}

// A failure of the caller's own, raised before anything is done.
void need(bool present, const char* what) {
  if (!present) throw frame::Error(ErrorKind::usage, std::string(what) + " is NULL");
}

// Runs `call`; the code of the kind of what it raised, its message put in
// `message`.
template <typename Call>
int guarded(char* message, std::size_t message_size, Call call) noexcept {
  try {
    call();
    put_message("", message, message_size);
    return PRODTAG_STAMP_OK;
  } catch (...) {
    const frame::Failure failure = frame::current_failure();
    put_message(failure.message, message, message_size);
    return code_of(failure.kind);
  }
}

// Prepares the file that `open(file)` gives a source of, once `file` has its name.
template <typename Open>
int prepare(const char* name, prodtag_stamp_file** file, char* message, std::size_t message_size, Open open) {
  return guarded(message, message_size, [&] {
    need(file, "file");
    *file = nullptr;
    need(name, "name");
    auto prepared = std::make_unique<prodtag_stamp_file>();
    prepared->name = name;
    prepared->source = open(*prepared);
    prepared->prepared = stamp::prepare_stamp(*prepared->source, prepared->name);
    stamp::check_stampable(prepared->prepared);  // refused whatever the tag: here, as always
    *file = prepared.release();
  });
}

// Writes the stamped bytes `first` to `last` into `sink`, from the file as it
// was prepared. A plan is of the bytes that were prepared: over other bytes
// it would give a broken file as a whole one.
void write_unchanged(const prodtag_stamp_plan& plan, std::uint64_t first, std::uint64_t last, stamp::Sink& sink) {
  stamp::Source& source = *plan.file->source;
  if (source.was_written())
    throw frame::Error(ErrorKind::read, "File " + stamp::quoted(plan.file->name) + " changed since it was prepared");
  stamp::write_stamped_range(source, plan.plan, first, last, sink);
  if (source.was_written()) throw stamp::written_while_stamped(plan.file->name);
}

}  // namespace

extern "C" {

int prodtag_stamp_prepare_fd(int fd, const char* name, prodtag_stamp_file** file, char* message, size_t message_size) {
  return prepare(name, file, message, message_size, [fd](const prodtag_stamp_file& prepared) {
    stamp::PlatformFile own{prepared.name};
    own.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own.fd < 0) stamp::fail(ErrorKind::read, "Cannot open file", prepared.name);
    return stamp::adopt_source(std::move(own));
  });
}

int prodtag_stamp_prepare_bytes(const void* bytes, size_t size, const char* name, prodtag_stamp_file** file,
                                char* message, size_t message_size) {
  return prepare(name, file, message, message_size, [bytes, size](prodtag_stamp_file& prepared) {
    need(bytes || size == 0, "bytes");
    if (size != 0) prepared.bytes.assign(static_cast<const char*>(bytes), size);
    return std::make_unique<stamp::MemorySource>(prepared.name, prepared.bytes);
  });
}

void prodtag_stamp_file_free(prodtag_stamp_file* file) { delete file; }

int prodtag_stamp_show(const prodtag_stamp_file* file, prodtag_stamp_contents* contents, char* message,
                       size_t message_size) {
  return guarded(message, message_size, [&] {
    need(file, "file");
    need(contents, "contents");
    // A call that raises leaves the flag unset, and the next one tries again.
    std::call_once(file->shown, [file] { file->contents = stamp::contents_of(file->prepared); });
    const stamp::Contents& held = file->contents;
    const bool none = held.where == stamp::TagPlace::none;
    contents->kind = static_cast<int>(held.kind);
    contents->where = static_cast<int>(held.where);
    contents->last = held.last ? 1 : 0;
    contents->tag = none ? nullptr : reinterpret_cast<const unsigned char*>(held.tag.data());
    contents->tag_size = none ? 0 : held.tag.size();
    contents->error = held.failure.empty() ? nullptr : held.failure.c_str();
  });
}

int prodtag_stamp_plan_create(const prodtag_stamp_file* file, const char* tag, size_t tag_size,
                              prodtag_stamp_plan** plan, char* message, size_t message_size) {
  return guarded(message, message_size, [&] {
    need(plan, "plan");
    *plan = nullptr;
    need(file, "file");
    need(tag || tag_size == 0, "tag");
    auto planned = std::make_unique<prodtag_stamp_plan>();
    planned->file = file;
    planned->plan = stamp::plan_stamp(*file->source, file->prepared, tag_size ? std::string_view(tag, tag_size) : "");
    planned->pieces = planned->plan.pieces();
    *plan = planned.release();
  });
}

void prodtag_stamp_plan_free(prodtag_stamp_plan* plan) { delete plan; }

uint64_t prodtag_stamp_length(const prodtag_stamp_plan* plan) { return plan ? plan->plan.size() : 0; }

size_t prodtag_stamp_piece_count(const prodtag_stamp_plan* plan) { return plan ? plan->pieces.size() : 0; }

int prodtag_stamp_get_piece(const prodtag_stamp_plan* plan, size_t index, prodtag_stamp_piece* piece) {
  // The only failures here are bad arguments, and there is no message buffer, so the call goes
  // without the guard. `piece` is left untouched on failure.
  if (!plan || !piece || index >= plan->pieces.size()) return PRODTAG_STAMP_BAD_ARGUMENT;
  const stamp::Piece& from = plan->pieces[index];
  piece->at = from.at;
  piece->length = from.length;
  piece->from_file = from.from_file ? 1 : 0;
  piece->file_offset = from.file_offset;
  // Points into the plan's own piece, not a copy.
  piece->bytes = from.from_file ? nullptr : reinterpret_cast<const unsigned char*>(from.bytes.data());
  return PRODTAG_STAMP_OK;
}

int prodtag_stamp_write_range(const prodtag_stamp_plan* plan, uint64_t first, uint64_t last, int out_fd, char* message,
                              size_t message_size) {
  return guarded(message, message_size, [&] {
    need(plan, "plan");
    if (last < first) throw frame::Error(ErrorKind::usage, std::string_view("the range ends before it begins"));
    const std::uint64_t end = stamp::last_in_range(plan->plan.size(), first, last);
    const stamp::PipeSignalHeld held;
    auto sink = stamp::posix::stream(std::string(kOutputName), out_fd, false);
    write_unchanged(*plan, first, end, *sink);
  });
}

int prodtag_stamp_read_range(const prodtag_stamp_plan* plan, uint64_t first, void* buffer, size_t size, size_t* got,
                             char* message, size_t message_size) {
  return guarded(message, message_size, [&] {
    need(got, "got");
    *got = 0;
    need(plan, "plan");
    need(buffer || size == 0, "buffer");
    const std::uint64_t left = plan->plan.size() - std::min(first, plan->plan.size());
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    // A first past the end is refused even when nothing is asked for.
    const std::uint64_t last = stamp::last_in_range(plan->plan.size(), first, first + (wanted ? wanted - 1 : 0));
    if (wanted == 0) return;
    stamp::BufferSink sink(static_cast<char*>(buffer));
    write_unchanged(*plan, first, last, sink);
    *got = sink.filled();
  });
}

const char* prodtag_stamp_version(void) { return PRODTAG_VERSION; }

}  // extern "C"
