#include "stamp/replacement.h"

#include <string>

#include "frame/error.h"
#include "stamp/refusal.h"

namespace stamp {
namespace {

class Replacement final : public Sink {
 public:
  Replacement(std::string shown, Placement placement, std::optional<FileFacts> replaced,
              std::unique_ptr<ReplacementCalls> calls)
      : shown_(std::move(shown)), placement_(placement), replaced_(replaced), calls_(std::move(calls)) {
    if (!calls_->create()) throw create_failed();
  }

  void write(const char* bytes, std::size_t size) override {
    if (!calls_->write(bytes, size)) throw write_failed();
  }

  void copy(Source& source, std::uint64_t offset, std::uint64_t size) override {
    if (!calls_->copy(source, offset, size)) Sink::copy(source, offset, size);
  }

  void commit() override {
    calls_->before_flush();
    // The old file may be the only copy: the new one is on the disk before
    // it takes the old one's place.
    if (!calls_->flush()) throw write_failed();
    calls_->before_placing();
    if (placement_ == Placement::new_file) return create();
    // Checked while nothing of it has changed, its change time too.
    if (replaced_) {
      if (const auto refused = refusal_for(calls_->look_at_target(), true)) throw *refused;
    }
    switch (calls_->exchange()) {
      case Exchange::done: return check_exchanged();
      case Exchange::failed: throw replace_failed();
      case Exchange::not_supported: return move_over();
    }
  }

 private:
  frame::Error create_failed() const { return file_failure(ErrorKind::write, "Cannot create file", shown_); }
  frame::Error write_failed() const { return file_failure(ErrorKind::write, "Cannot write file", shown_); }
  frame::Error replace_failed() const { return file_failure(ErrorKind::write, "Cannot replace file", shown_); }

  // Why `seen` may not be replaced; nothing when it may.
  std::optional<frame::Error> refusal_for(const std::optional<FileFacts>& seen, bool with_change_time) const {
    if (!replaced_) return std::nullopt;
    if (!seen || seen->identity != replaced_->identity) return replace_failed();
    FileFacts then = *replaced_;
    if (!with_change_time) {
      then.changed_seconds = seen->changed_seconds;
      then.changed_nanoseconds = seen->changed_nanoseconds;
    }
    if (*seen == then) return std::nullopt;
    return written_while_stamped(shown_);
  }

  // Undoes the exchange: the old file back at its name, the new one removed.
  [[noreturn]] void trade_back(const frame::Error& failure) {
    if (calls_->trade_back()) calls_->remove_own_name();
    throw failure;
  }

  // The new file's own name now leads to what was at the target: the file
  // that was read, unchanged, or it goes back.
  void check_exchanged() {
    if (!calls_->close()) trade_back(write_failed());
    if (const auto refused = refusal_for(calls_->look_back(), false)) trade_back(*refused);
    if (!calls_->flush_folder()) trade_back(write_failed());
    if (!calls_->remove_own_name()) trade_back(replace_failed());
  }

  // Where names cannot be exchanged: the old file, checked before, is
  // replaced, which leaves a short window.
  void move_over() {
    if (!calls_->move_over()) throw replace_failed();
    if (!calls_->close() || !calls_->flush_folder()) throw write_failed();
  }

  // A new file takes the name only while nothing else has it.
  void create() {
    if (!calls_->place_new()) throw create_failed();
    if (calls_->close() && calls_->flush_folder()) return;
    calls_->remove_target();
    throw write_failed();
  }

  std::string shown_;
  Placement placement_;
  std::optional<FileFacts> replaced_;
  std::unique_ptr<ReplacementCalls> calls_;
};

}  // namespace

std::unique_ptr<Sink> replacement(std::string shown, Placement placement, std::optional<FileFacts> replaced,
                                  std::unique_ptr<ReplacementCalls> calls) {
  return std::make_unique<Replacement>(std::move(shown), placement, replaced, std::move(calls));
}

}  // namespace stamp
