#include "stamp/show.h"

#include "frame/error.h"
#include "stamp/json_text.h"
#include "stamp/refusal.h"
#include "stamp/tag_text.h"

namespace stamp {
namespace {

Contents read_by_prodtag(const PreparedFile& file) {
  if (!file.read_tag) return {file.kind, TagPlace::none, {}, false, {}, {}};
  return {file.kind, TagPlace::appended, file.read_tag->text, true, {}, {}};
}

// A tag attribute's tag, or its bytes as they stand where they are not an
// escaped tag.
Contents signature_tag(const PreparedFile& file, const SignedPart& part) {
  const std::string_view text = authenticode::tag_text(part.signature(), part.path,
                                                       Refusal("Unsupported signature in " + quoted(file.name) + ": "));
  std::string tag;
  if (!unescape(text, tag)) tag = text;
  const bool last = part.path.earlier_tag == authenticode::EarlierTag::at_end && part.entry_ends_table();
  return {file.kind, TagPlace::signature, std::move(tag), last, {}, {}};
}

Contents signed_contents(const PreparedFile& file, const SignedPart& part) {
  if (part.path.earlier_tag != authenticode::EarlierTag::none) return signature_tag(file, part);
  if (file.read_tag || !file.stamp) return read_by_prodtag(file);
  return {file.kind, TagPlace::under_signature, file.stamp->tag, false, {}, {}};
}

// Where the file's tag is, and what it is.
Contents placed(const PreparedFile& file) {
  switch (file.kind) {
    case FileKind::plain:
    case FileKind::unsigned_pe:
      if (file.stamp) return {file.kind, TagPlace::stamp, file.stamp->tag, true, {}, {}};
      return read_by_prodtag(file);
    case FileKind::signed_pe: return signed_contents(file, *file.signature);
    case FileKind::signed_appended: return read_by_prodtag(file);
  }
  return {file.kind, TagPlace::none, {}, false, {}, {}};
}

bool is_signed(FileKind kind) { return kind == FileKind::signed_pe || kind == FileKind::signed_appended; }

}  // namespace

Contents contents_of(const PreparedFile& file) {
  Contents contents = placed(file);
  if (file.read_tag && file.read_tag->failure.empty()) contents.written = file.read_tag->text;
  if (file.read_tag) contents.failure = file.read_tag->failure;
  return contents;
}

std::string shown_line(const Contents& contents) {
  const std::string tag = shown(contents.tag);
  switch (contents.where) {
    case TagPlace::none: return "none";
    case TagPlace::signature: return (contents.last ? "signature: " : "signature, not last (stamp again): ") + tag;
    case TagPlace::stamp: return "stamp: " + tag;
    case TagPlace::appended: return "appended: " + tag;
    case TagPlace::under_signature: return "under a later signature (stamp after signing): " + tag;
  }
  return {};
}

bool holds_exactly(const Contents& contents, std::string_view tag) {
  const bool in_place =
      is_signed(contents.kind) ? contents.where == TagPlace::signature : contents.where != TagPlace::none;
  return in_place && contents.last && contents.written == tag;
}

std::string mismatch(const Contents& contents, std::string_view name) {
  const std::string holds = quoted(name) + " holds ";
  const std::string tag = shown(contents.tag);
  switch (contents.where) {
    case TagPlace::none: return holds + "no tag";
    case TagPlace::signature:
      if (contents.last && !contents.failure.empty())
        return holds + "a tag that prodtag fails on (" + contents.failure + "): " + tag;
      if (!contents.last)
        return holds + "a tag that a later signing step moved from the end of its signature (stamp again): " + tag;
      break;
    case TagPlace::under_signature: return holds + "a tag under a later signature (stamp after signing): " + tag;
    case TagPlace::stamp:
    case TagPlace::appended:
      if (is_signed(contents.kind)) return holds + "a tag outside its signature (stamp the signed file itself): " + tag;
      if (!contents.failure.empty()) return holds + "a tag that prodtag fails on (" + contents.failure + "): " + tag;
      break;
  }
  return holds + "another tag: " + tag;
}

std::string_view kind_name(FileKind kind) {
  switch (kind) {
    case FileKind::plain: return "plain";
    case FileKind::unsigned_pe: return "unsigned-pe";
    case FileKind::signed_pe: return "signed";
    case FileKind::signed_appended: return "signed-appended";
  }
  return {};
}

std::string_view place_name(TagPlace where) {
  switch (where) {
    case TagPlace::none: return "none";
    case TagPlace::signature: return "signature";
    case TagPlace::stamp: return "stamp";
    case TagPlace::appended: return "appended";
    case TagPlace::under_signature: return "under-signature";
  }
  return {};
}

std::string json_object(const Contents& contents, std::string_view name, std::optional<std::string_view> expected) {
  std::string out = "{\"file\":" + json_string(name);
  out.append(",\"kind\":\"").append(kind_name(contents.kind));
  out.append("\",\"tag\":").append(contents.where == TagPlace::none ? "null" : json_string(contents.tag));
  out.append(",\"where\":\"").append(place_name(contents.where));
  out.append("\",\"last\":").append(contents.last ? "true" : "false");
  out.append(",\"error\":").append(contents.failure.empty() ? "null" : json_string(contents.failure));
  if (expected) {
    out.append(",\"expected\":").append(json_string(*expected));
    out.append(",\"matches\":").append(holds_exactly(contents, *expected) ? "true" : "false");
  }
  return out += '}';
}

}  // namespace stamp
