// The signature without the tag: what stamp() wrote, taken back. Stamping
// keeps every byte but the lengths of the five levels and of the unsigned
// attributes, and adds the tag attribute (and the unsigned attributes where
// the SignerInfo had none); DER gives each length one form, so building the
// levels again around the other attributes gives back the signature's bytes.

#include "stamp/authenticode.h"
#include "stamp/der_builder.h"

namespace stamp::authenticode {
namespace {

constexpr unsigned char kUnsignedAttributes = 0xA1;

void build(DerBuilder& out, std::string_view bytes, const TagPath& path) {
  for (std::size_t i = 0; i < path.levels.size(); ++i) {
    const std::size_t end = i + 1 < path.levels.size() ? path.levels[i + 1].begin : path.attributes_begin;
    out.open(path.levels[i].tag);
    out.append(bytes.substr(path.levels[i].content, end - path.levels[i].content));
  }
  // A SET OF unsigned attributes holds at least one.
  if (!path.others.empty()) {
    out.open(kUnsignedAttributes);
    for (const auto run : path.others) out.append(bytes.substr(run.begin, run.end - run.begin));
    out.close();
  }
  for (std::size_t i = 0; i < path.levels.size(); ++i) out.close();
}

}  // namespace

std::string unstamped(std::string_view signature, const TagPath& read) {
  DerBuilder count;
  build(count, signature, read);
  DerBuilder out = DerBuilder::writing(count);
  build(out, signature, read);
  return out.take();
}

}  // namespace stamp::authenticode
