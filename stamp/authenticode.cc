// Reading the path from a signature's ContentInfo to the unsigned attributes
// of its last SignerInfo.

#include "stamp/authenticode.h"

#include <algorithm>
#include <optional>

#include "stamp/cursor.h"

namespace stamp::authenticode {
namespace {

using der::Element;

constexpr std::string_view kSignedDataOid{"\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 11};
constexpr unsigned char kExplicitContent = 0xA0;
constexpr unsigned char kUnsignedAttributes = 0xA1;

// Counts every element instead of stopping at the first, so that a second child is refused as well
// as a missing one.
Element only_child(const Cursor& in, const Element& parent, unsigned char tag, std::string_view what) {
  std::size_t count = 0;
  Element child;
  for_each_element(in.content(parent), [&](const Element& e) { ++count, child = e; });
  if (count != 1 || child.tag != tag) in.refuse(what);
  return child;
}

std::optional<Element> last_child(const Cursor& in, const Element& parent) {
  std::optional<Element> last;
  for_each_element(in.content(parent), [&](const Element& e) { last = e; });
  return last;
}

Element last_child(const Cursor& in, const Element& parent, unsigned char tag, std::string_view what) {
  const std::optional<Element> last = last_child(in, parent);
  if (!last || last->tag != tag) in.refuse(what);
  return *last;
}

// The type is compared as its whole encoding, tag and length bytes included, which is how the two
// constants are written.
bool is_tag_attribute(std::string_view bytes, const Cursor& in, const Element& attribute) {
  if (attribute.tag != der::kSequence) in.refuse("an unsigned attribute is not a SEQUENCE");
  const std::string_view type = in.content(attribute).element().bytes(bytes);
  return type == kTagAttributeOid || type == kEarlierTagAttributeOid;
}

// One walk over the unsigned attributes: tags left out, the others kept in
// runs, and the one of them that sorts last found on the way (a comparison
// stops within the shorter one's header or content, so the walk stays linear).
void read_attributes(std::string_view bytes, const Cursor& in, const Element& attributes, TagPath& path) {
  bool tag_seen = false, tag_last = false;
  const auto view = [bytes](TagPath::Span s) { return bytes.substr(s.begin, s.end - s.begin); };
  for_each_element(in.content(attributes), [&](const Element& attribute) {
    tag_last = is_tag_attribute(bytes, in, attribute);
    if (tag_last) {
      tag_seen = true;
      path.tag = {attribute.begin, attribute.end};
      return;
    }
    if (!path.others.empty() && path.others.back().end == attribute.begin)
      path.others.back().end = attribute.end;
    else
      path.others.push_back({attribute.begin, attribute.end});
    if (path.largest.end == 0 || der::sorts_before(view(path.largest), attribute.bytes(bytes)))
      path.largest = {attribute.begin, attribute.end};
  });
  if (tag_seen) path.earlier_tag = tag_last ? EarlierTag::at_end : EarlierTag::displaced;
}

}  // namespace

TagPath read_signature(std::string_view bytes, const Refusal& unsupported) {
  TagPath path;
  Cursor in(bytes, unsupported, kElementCutShort);
  const Element info = Cursor(in).element();
  if (info.tag != der::kSequence) in.refuse("it is not a PKCS#7 ContentInfo");
  std::size_t count = 0;
  Element type, content;
  for_each_element(in.content(info), [&](const Element& e) { (count++ == 0 ? type : content) = e; });
  if (count != 2 || type.bytes(bytes) != kSignedDataOid || content.tag != kExplicitContent)
    in.refuse("it is not PKCS#7 signed data");
  const Element signed_data = only_child(in, content, der::kSequence, "no SignedData");
  const Element signers = last_child(in, signed_data, der::kSet, "no signer infos at its end");
  const Element signer = last_child(in, signers, der::kSequence, "no signer info");
  path.levels = {info, content, signed_data, signers, signer};

  path.attributes_begin = signer.end;
  const std::optional<Element> last_field = last_child(in, signer);
  if (last_field && last_field->tag == kUnsignedAttributes) {
    path.attributes_begin = last_field->begin;
    read_attributes(bytes, in, *last_field, path);
  }
  if (path.earlier_tag == EarlierTag::at_end && info.end != bytes.size()) path.earlier_tag = EarlierTag::displaced;
  return path;
}

// The attribute: SEQUENCE { type, SET { OCTET STRING { filler, tag } } }.
std::string_view tag_text(std::string_view signature, const TagPath& path, const Refusal& unsupported) {
  const std::string_view bytes = signature.substr(path.tag.begin, path.tag.end - path.tag.begin);
  const Cursor in(bytes, unsupported, kElementCutShort);
  Cursor fields = in.content(Cursor(in).element());
  fields.element();
  const Cursor values = fields.content(fields.element());
  Cursor value = values.content(Cursor(values).element());
  std::string_view text = value.span(value.left());
  text.remove_prefix(std::min(text.size(), text.find_first_not_of('\0')));
  return text;
}

}  // namespace stamp::authenticode
