#include "stamp/authenticode.h"

#include <cstddef>
#include <vector>

#include "stamp/der.h"

namespace stamp::authenticode {
namespace {

using der::Element;

constexpr std::string_view kSignedDataOid{"\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 11};
constexpr unsigned char kExplicitContent = 0xA0;
constexpr unsigned char kUnsignedAttributes = 0xA1;

// Enough filler to sort after the largest unsigned attribute seen in practice
// (nested signatures and time stamps of a few kilobytes), with room to spare.
constexpr std::size_t kMostFiller = 64 * 1024;

// The structures from the ContentInfo in to the last SignerInfo, each the last
// element of the one before, and the SignerInfo's unsigned attributes if it
// has any.
struct SignaturePath {
  std::vector<Element> levels;  // ContentInfo, [0], SignedData, signerInfos, SignerInfo
  std::vector<std::string_view> other_attributes;
  std::size_t attributes_begin = 0;  // where the SignerInfo's unsigned attributes are, or go
  bool tag_was_moved = false;
};

Element only_child(std::string_view bytes, const Element& parent, unsigned char tag, std::string_view what,
                   const Refusal& refuse) {
  const auto children = der::read_children(bytes, parent, refuse);
  if (children.size() != 1 || children[0].tag != tag) refuse(what);
  return children[0];
}

Element last_child(const std::vector<Element>& children, unsigned char tag, std::string_view what,
                   const Refusal& refuse) {
  if (children.empty() || children.back().tag != tag) refuse(what);
  return children.back();
}

bool is_tag_attribute(std::string_view bytes, const Element& attribute, const Refusal& refuse) {
  if (attribute.tag != der::kSequence) refuse("an unsigned attribute is not a SEQUENCE");
  const Element type = der::read_element(bytes, attribute.content, attribute.end, refuse);
  return type.bytes(bytes) == kTagAttributeOid;
}

SignaturePath find_path(std::string_view bytes, const Refusal& refuse) {
  SignaturePath path;
  const Element info = der::read_element(bytes, 0, bytes.size(), refuse);
  if (info.tag != der::kSequence) refuse("it is not a PKCS#7 ContentInfo");
  const auto info_children = der::read_children(bytes, info, refuse);
  if (info_children.size() != 2 || info_children[0].bytes(bytes) != kSignedDataOid ||
      info_children[1].tag != kExplicitContent)
    refuse("it is not PKCS#7 signed data");
  const Element content = info_children[1];
  const Element signed_data = only_child(bytes, content, der::kSequence, "no SignedData", refuse);
  const Element signers =
      last_child(der::read_children(bytes, signed_data, refuse), der::kSet, "no signer infos at its end", refuse);
  const Element signer =
      last_child(der::read_children(bytes, signers, refuse), der::kSequence, "no signer info", refuse);
  path.levels = {info, content, signed_data, signers, signer};

  const auto fields = der::read_children(bytes, signer, refuse);
  path.attributes_begin = signer.end;
  if (fields.empty() || fields.back().tag != kUnsignedAttributes) return path;
  const Element attributes = fields.back();
  path.attributes_begin = attributes.begin;
  const auto all = der::read_children(bytes, attributes, refuse);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!is_tag_attribute(bytes, all[i], refuse)) {
      path.other_attributes.push_back(all[i].bytes(bytes));
      continue;
    }
    if (i + 1 != all.size()) path.tag_was_moved = true;
  }
  return path;
}

std::string tag_attribute(std::size_t filler, std::string_view tag) {
  std::string value;
  der::append_header(value, der::kOctetString, filler + tag.size());
  value.append(filler, '\0');
  value += tag;
  std::string values;
  der::append_header(values, der::kSet, value.size());
  values += value;
  std::string attribute;
  der::append_header(attribute, der::kSequence, kTagAttributeOid.size() + values.size());
  attribute += kTagAttributeOid;
  attribute += values;
  return attribute;
}

bool sorts_last(std::string_view attribute, const std::vector<std::string_view>& others) {
  for (const auto other : others)
    if (!der::sorts_before(other, attribute)) return false;
  return true;
}

// The size of the whole structure with unsigned attributes of `attributes_size`
// content bytes: each level keeps its bytes up to where its last part begins.
std::size_t stamped_size(const SignaturePath& path, std::size_t attributes_size) {
  std::size_t size = der::encoded_size(attributes_size);
  std::size_t inner_begin = path.attributes_begin;
  for (std::size_t i = path.levels.size(); i-- > 0;) {
    size = der::encoded_size(inner_begin - path.levels[i].content + size);
    if (i > 0) inner_begin = path.levels[i].begin;
  }
  return size;
}

std::string assemble(std::string_view bytes, const SignaturePath& path, std::string_view attributes_content) {
  std::string inner;
  der::append_header(inner, kUnsignedAttributes, attributes_content.size());
  inner += attributes_content;
  std::size_t inner_begin = path.attributes_begin;
  for (std::size_t i = path.levels.size(); i-- > 0;) {
    const Element& level = path.levels[i];
    const std::string_view kept = bytes.substr(level.content, inner_begin - level.content);
    std::string outer;
    der::append_header(outer, level.tag, kept.size() + inner.size());
    outer += kept;
    outer += inner;
    inner.swap(outer);
    inner_begin = level.begin;
  }
  return inner;
}

}  // namespace

StampedSignature stamp(std::string_view signature, std::string_view tag, const Refusal& unsupported) {
  const SignaturePath path = find_path(signature, unsupported);
  std::size_t others_size = 0;
  for (const auto other : path.other_attributes) others_size += other.size();

  for (std::size_t filler = 0; filler <= kMostFiller; ++filler) {
    const std::string attribute = tag_attribute(filler, tag);
    if ((8 + stamped_size(path, others_size + attribute.size())) % 8 != 0) continue;
    if (!sorts_last(attribute, path.other_attributes)) continue;
    std::string content;
    content.reserve(others_size + attribute.size());
    for (const auto other : path.other_attributes) content += other;
    content += attribute;
    return {assemble(signature, path, content), path.tag_was_moved};
  }
  unsupported("its unsigned attributes are too large to place the tag after them");
}

}  // namespace stamp::authenticode
