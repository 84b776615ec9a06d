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
#include "stamp/c/memory_source.h"
#include "stamp/c/pipe_signal_posix.h"
#include "stamp/plan.h"
#include "stamp/posix_io.h"
#include "stamp/refusal.h"
#include "stamp/show.h"
#include "stamp/source_posix.h"
#include "stamp/stamped_file.h"

struct prodtag_stamp_file {
  std::string name;
  std::unique_ptr<stamp::Source> source;
  stamp::PreparedFile prepared;
  // What it holds, worked out at the first prodtag_stamp_show that succeeds,
  // by one thread, and kept for the tag's bytes.
  mutable std::once_flag shown;
  mutable stamp::Contents contents;
};

struct prodtag_stamp_plan {
  const prodtag_stamp_file* file = nullptr;
  stamp::Plan plan;
  std::vector<stamp::Piece> pieces;
};

namespace {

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

// A failure of the caller's own, raised before anything is done.
struct BadArgument {
  std::string message;
};

// A range that begins past the stamped file's end.
struct OutOfRange {
  std::string message;
};

void put_message(std::string_view text, char* message, std::size_t message_size) {
  if (!message || message_size == 0) return;
  const std::size_t length = std::min(text.size(), message_size - 1);
  std::memcpy(message, text.data(), length);
  message[length] = '\0';
}

void need(bool present, const char* what) {
  if (!present) throw BadArgument{std::string(what) + " is NULL"};
}

// Runs `call`; the code of what it raised, its message put in `message`.
// `kind` classes an frame::Error by its text: the reads and writes of the
// files raise fixed messages of their own, the rest are refusals.
template <typename Call, typename Kind>
int guarded(char* message, std::size_t message_size, Kind kind, Call call) noexcept {
  try {
    call();
    put_message("", message, message_size);
    return PRODTAG_STAMP_OK;
  } catch (const BadArgument& bad) {
    put_message(bad.message, message, message_size);
    return PRODTAG_STAMP_BAD_ARGUMENT;
  } catch (const OutOfRange& range) {
    put_message(range.message, message, message_size);
    return PRODTAG_STAMP_OUT_OF_RANGE;
  } catch (const frame::Error& error) {
    put_message(error.message(), message, message_size);
    return kind(error.message());
  } catch (...) {
    const std::string_view text = frame::failure_message();
    put_message(text, message, message_size);
    return text == "Out of memory" ? PRODTAG_STAMP_NO_MEMORY : PRODTAG_STAMP_REFUSED;
  }
}

// Preparing and planning read the file and refuse it or the tag.
auto reading(std::string_view name) {
  return [failed_read = "Cannot read file " + stamp::quoted(name)](std::string_view text) {
    return text == failed_read ? PRODTAG_STAMP_READ_FAILED : PRODTAG_STAMP_REFUSED;
  };
}

int prepare(std::unique_ptr<stamp::Source> (*open)(std::string_view name, const void* from, std::size_t size),
            const void* from, std::size_t size, const char* name, prodtag_stamp_file** file, char* message,
            std::size_t message_size) {
  const std::string_view shown = name ? name : "";
  return guarded(message, message_size, reading(shown), [&] {
    need(file, "file");
    *file = nullptr;
    need(name, "name");
    auto prepared = std::make_unique<prodtag_stamp_file>();
    prepared->name = name;
    prepared->source = open(shown, from, size);
    prepared->prepared = stamp::prepare_stamp(*prepared->source, shown);
    stamp::check_stampable(prepared->prepared);  // refused whatever the tag: here, as always
    *file = prepared.release();
  });
}

std::unique_ptr<stamp::Source> open_descriptor(std::string_view name, const void* from, std::size_t) {
  stamp::PlatformFile file{std::string(name)};
  file.fd = ::fcntl(*static_cast<const int*>(from), F_DUPFD_CLOEXEC, 0);
  if (file.fd < 0) stamp::fail("Cannot open file", name);
  return stamp::adopt_source(std::move(file));
}

std::unique_ptr<stamp::Source> open_bytes(std::string_view name, const void* from, std::size_t size) {
  need(from || size == 0, "bytes");
  return std::make_unique<stamp::MemorySource>(std::string(name),
                                               size ? std::string(static_cast<const char*>(from), size) : "");
}

}  // namespace

extern "C" {

int prodtag_stamp_prepare_fd(int fd, const char* name, prodtag_stamp_file** file, char* message, size_t message_size) {
  return prepare(open_descriptor, &fd, 0, name, file, message, message_size);
}

int prodtag_stamp_prepare_bytes(const void* bytes, size_t size, const char* name, prodtag_stamp_file** file,
                                char* message, size_t message_size) {
  return prepare(open_bytes, bytes, size, name, file, message, message_size);
}

void prodtag_stamp_file_free(prodtag_stamp_file* file) { delete file; }

int prodtag_stamp_show(const prodtag_stamp_file* file, prodtag_stamp_contents* contents, char* message,
                       size_t message_size) {
  return guarded(message, message_size, reading(file ? file->name : ""), [&] {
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
  return guarded(message, message_size, reading(file ? file->name : ""), [&] {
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
  if (!plan || !piece || index >= plan->pieces.size()) return PRODTAG_STAMP_BAD_ARGUMENT;
  const stamp::Piece& from = plan->pieces[index];
  piece->at = from.at;
  piece->length = from.length;
  piece->from_file = from.from_file ? 1 : 0;
  piece->file_offset = from.file_offset;
  piece->bytes = from.from_file ? nullptr : reinterpret_cast<const unsigned char*>(from.bytes.data());
  return PRODTAG_STAMP_OK;
}

int prodtag_stamp_write_range(const prodtag_stamp_plan* plan, uint64_t first, uint64_t last, int out_fd, char* message,
                              size_t message_size) {
  const auto writing = [](std::string_view text) {
    return text == "Cannot write file " + stamp::quoted(kOutputName) ? PRODTAG_STAMP_WRITE_FAILED
                                                                     : PRODTAG_STAMP_READ_FAILED;
  };
  return guarded(message, message_size, writing, [&] {
    need(plan, "plan");
    if (last < first) throw BadArgument{"the range ends before it begins"};
    const std::uint64_t size = plan->plan.size();
    if (first >= size) throw OutOfRange{"the range is outside the stamped file (" + std::to_string(size) + " bytes)"};
    stamp::Source& source = *plan->file->source;
    // A plan is of the bytes that were prepared: over other bytes it would
    // send a broken file as a whole one.
    if (source.was_written())
      throw frame::Error("File " + stamp::quoted(plan->file->name) + " changed since it was prepared");
    const stamp::PipeSignalHeld held;
    auto sink = stamp::posix::stream(std::string(kOutputName), out_fd, false);
    stamp::write_stamped_range(source, plan->plan, first, std::min(last, size - 1), *sink);
    if (source.was_written())
      throw frame::Error(stamp::quoted(plan->file->name) + " was written while it was being stamped");
  });
}

const char* prodtag_stamp_version(void) { return PRODTAG_VERSION; }

}  // extern "C"
