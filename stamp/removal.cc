#include "stamp/removal.h"

#include <algorithm>

#include "frame/error.h"
#include "stamp/der_builder.h"
#include "stamp/refusal.h"
#include "stamp/stamped_file.h"
#include "stamp/unsigned_stamp.h"

namespace stamp {
namespace {

[[noreturn]] void no_stamp(std::string_view name) {
  throw frame::Error(frame::ErrorKind::refused, quoted(name) + " has no stamp to remove");
}

// The last certificate entry again, its signature without the tag.
Plan signed_removal(const PreparedFile& file, const SignedPart& part) {
  if (part.path.earlier_tag == authenticode::EarlierTag::none) no_stamp(file.name);
  const std::string der = authenticode::unstamped(part.signature(), part.path);
  const std::size_t entry_size = (8 + der.size() + 7) / 8 * 8;
  DerBuilder entry = DerBuilder::writing();
  entry.u32le(static_cast<std::uint32_t>(entry_size));
  entry.u16le(part.last.revision);
  entry.u16le(part.last.type);
  entry.append(der);
  entry.append_zeros(entry_size - 8 - der.size());
  Plan plan;
  plan.keep = file.keep;
  plan.tail = entry.take();
  plan.patches.push_back({file.layout.directory_offset + 4, static_cast<std::uint32_t>(part.last.offset + entry_size)});
  return plan;
}

// What the plan leaves must be no stamp that a stamp would replace: the
// signature read again holds no tag, the end of an unsigned file no stamp.
void prove_removed(Source& source, const PreparedFile& file, const Plan& plan) {
  const Refusal refuse("Cannot remove the stamp of " + quoted(file.name) + ": ");
  if (file.signature) {
    const std::string_view entry = std::string_view(plan.tail).substr(8);
    if (authenticode::read_signature(entry, refuse).earlier_tag != authenticode::EarlierTag::none)
      refuse("its signature would still hold a tag");
    return;
  }
  const std::size_t reach = static_cast<std::size_t>(std::min<std::uint64_t>(plan.keep, kStampReach));
  const std::string end = read_string(source, plan.keep - reach, reach);
  if (find_earlier_stamp(end, plan.keep, file.layout.content_end) != std::string::npos)
    refuse("what is left would still end with a stamp");
}

}  // namespace

Plan plan_removal(Source& source, const PreparedFile& file) {
  check_stampable(file);
  Plan plan;
  if (file.signature) {
    plan = signed_removal(file, *file.signature);
  } else {
    if (file.keep == source.size()) no_stamp(file.name);
    plan.keep = file.keep;
  }
  if (file.checksum_field)
    plan.patches.push_back({*file.checksum_field, stamped_checksum(source, plan, *file.checksum_field, file.layout.checksum)});
  prove_removed(source, file, plan);
  return plan;
}

}  // namespace stamp
