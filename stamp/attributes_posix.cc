#include "stamp/attributes_posix.h"

#include <string>

#include "stamp/files.h"

namespace stamp::posix {
namespace {

bool is_acl(const std::string& name) { return name.starts_with("system.") && name.find("_acl") != std::string::npos; }

std::string refusal_of_extended(const std::string& name) {
  return is_acl(name) ? "Cannot keep the ACL of" : "Cannot keep the extended attributes of";
}

std::uint32_t kept_flags(const Attributes& attributes) { return attributes.flags.value_or(0) & kKeptFlags; }

void require(Change change, std::string_view refusal, std::string_view shown) {
  if (change != Change::done) fail(ErrorKind::write, refusal, shown);
}

void keep_extended(const Attributes& wanted, AttributeCalls& new_file, const Attributes& has, std::string_view shown) {
  for (const auto& [name, value] : wanted.extended) {
    const auto there = has.extended.find(name);
    if (there == has.extended.end() || there->second != value)
      require(new_file.set_extended(name, value), refusal_of_extended(name), shown);
  }
  for (const auto& [name, value] : has.extended)
    if (!wanted.extended.count(name)) require(new_file.remove_extended(name), refusal_of_extended(name), shown);
}

// What of `wanted` the new file still lacks; empty when it lacks nothing.
std::string still_lacking(const Attributes& wanted, const Attributes& has) {
  if (has.owner != wanted.owner || has.group != wanted.group) return "Cannot keep the owner of";
  for (const auto& [name, value] : wanted.extended) {
    const auto there = has.extended.find(name);
    if (there == has.extended.end() || there->second != value) return refusal_of_extended(name);
  }
  for (const auto& [name, value] : has.extended)
    if (!wanted.extended.count(name)) return refusal_of_extended(name);
  if (has.mode != wanted.mode) return "Cannot keep the mode of";
  if (wanted.flags && kept_flags(has) != kept_flags(wanted)) return "Cannot keep the inode flags of";
  return {};
}

}  // namespace

void keep_attributes(const Attributes& wanted, AttributeCalls& new_file, std::string_view shown) {
  // Owner first: changing it clears the set-ID bits and any file capability.
  Attributes has = new_file.read();
  if (has.owner != wanted.owner || has.group != wanted.group)
    require(new_file.set_owner(wanted.owner, wanted.group), "Cannot keep the owner of", shown);
  has = new_file.read();
  keep_extended(wanted, new_file, has, shown);
  // An ACL set or removed changes the group bits of the mode.
  has = new_file.read();
  if (has.mode != wanted.mode) require(new_file.set_mode(wanted.mode), "Cannot keep the mode of", shown);
  has = new_file.read();
  if (wanted.flags && kept_flags(has) != kept_flags(wanted)) {
    if (!has.flags) fail(ErrorKind::write, "Cannot keep the inode flags of", shown);
    require(new_file.set_flags((*has.flags & ~kKeptFlags) | kept_flags(wanted)), "Cannot keep the inode flags of",
            shown);
  }
  const std::string lacking = still_lacking(wanted, new_file.read());
  if (!lacking.empty()) fail(ErrorKind::write, lacking, shown);
}

void give_mode(std::uint32_t mode, AttributeCalls& new_file, std::string_view shown) {
  if (new_file.read().mode == mode) return;
  if (new_file.set_mode(mode) == Change::failed) fail(ErrorKind::write, "Cannot write file", shown);
}

std::string as_compared(const Attributes& attributes) {
  std::string text = std::to_string(attributes.owner) + ":" + std::to_string(attributes.group) + " " +
                     std::to_string(attributes.mode) + " flags " +
                     (attributes.flags ? std::to_string(*attributes.flags) : "none");
  for (const auto& [name, value] : attributes.extended)
    text += "\n" + name + " " + std::to_string(value.size()) + " " + value;
  return text;
}

}  // namespace stamp::posix
