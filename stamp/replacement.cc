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
    if (!calls_->create()) fail("Cannot create file", shown_);
  }

  void write(const char* bytes, std::size_t size) override {
    if (!calls_->write(bytes, size)) fail("Cannot write file", shown_);
  }

  void copy(Source& source, std::uint64_t offset, std::uint64_t size) override {
    if (!calls_->copy(source, offset, size)) Sink::copy(source, offset, size);
  }

  void commit() override {
    calls_->before_flush();
    // The old file may be the only copy: the new one is on the disk before
    // it takes the old one's place.
    if (!calls_->flush()) fail("Cannot write file", shown_);
    calls_->before_placing();
    if (placement_ == Placement::new_file) return create();
    // Checked while nothing of it has changed, its change time too.
    if (replaced_) {
      const std::string refused = refusal_for(calls_->look_at_target(), true);
      if (!refused.empty()) throw frame::Error(refused);
    }
    switch (calls_->exchange()) {
      case Exchange::done: return check_exchanged();
      case Exchange::failed: throw frame::Error(replace_failed());
      case Exchange::not_supported: return move_over();
    }
  }

 private:
  std::string replace_failed() const { return "Cannot replace file " + quoted(shown_); }
  std::string written_meanwhile() const { return quoted(shown_) + " was written while it was being stamped"; }

  // Why `seen` may not be replaced; empty when it may.
  std::string refusal_for(const std::optional<FileFacts>& seen, bool with_change_time) const {
    if (!replaced_) return {};
    if (!seen || seen->identity != replaced_->identity) return replace_failed();
    FileFacts then = *replaced_;
    if (!with_change_time) {
      then.changed_seconds = seen->changed_seconds;
      then.changed_nanoseconds = seen->changed_nanoseconds;
    }
    return *seen == then ? std::string() : written_meanwhile();
  }

  // Undoes the exchange: the old file back at its name, the new one removed.
  [[noreturn]] void trade_back(const std::string& message) {
    if (calls_->trade_back()) calls_->remove_own_name();
    throw frame::Error(message);
  }

  // The new file's own name now leads to what was at the target: the file
  // that was read, unchanged, or it goes back.
  void check_exchanged() {
    if (!calls_->close()) trade_back("Cannot write file " + quoted(shown_));
    const std::string refused = refusal_for(calls_->look_back(), false);
    if (!refused.empty()) trade_back(refused);
    if (!calls_->flush_folder()) trade_back("Cannot write file " + quoted(shown_));
    if (!calls_->remove_own_name()) trade_back(replace_failed());
  }

  // Where names cannot be exchanged: the old file, checked before, is
  // replaced, which leaves a short window.
  void move_over() {
    if (!calls_->move_over()) throw frame::Error(replace_failed());
    if (!calls_->close() || !calls_->flush_folder()) fail("Cannot write file", shown_);
  }

  // A new file takes the name only while nothing else has it.
  void create() {
    if (!calls_->place_new()) fail("Cannot create file", shown_);
    if (calls_->close() && calls_->flush_folder()) return;
    calls_->remove_target();
    fail("Cannot write file", shown_);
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
