// A file's owner and DACL, carried over to its replacement on Windows. The
// descriptor goes over as the system gave it, through the kernel object
// calls: SetSecurityInfo would work out inherited entries anew, and Wine's
// puts another DACL in place than the one given and reports success.

#include "stamp/security_win32.h"

#include "stamp/files.h"

namespace stamp::win32 {
namespace {

constexpr SECURITY_INFORMATION kKept = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

std::string descriptor_of(HANDLE file, SECURITY_INFORMATION what) {
  std::string bytes(256, '\0');
  // Asked again while it grows, which another program may make it do.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD needed = 0;
    if (GetKernelObjectSecurity(file, what, bytes.data(), static_cast<DWORD>(bytes.size()), &needed)) {
      bytes.resize(GetSecurityDescriptorLength(bytes.data()));  // so that equal descriptors compare equal
      return bytes;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= bytes.size()) break;
    bytes.resize(needed);
  }
  return {};
}

PSECURITY_DESCRIPTOR descriptor(const std::string& bytes) {
  return const_cast<char*>(bytes.data());  // the calls take it as writable, and only read it
}

// Whether the open file's owner is the owner in `security`; two descriptors
// without one have the same.
bool has_owner(HANDLE file, const std::string& security) {
  const std::string now = descriptor_of(file, OWNER_SECURITY_INFORMATION);
  PSID wanted = nullptr, found = nullptr;
  BOOL defaulted = FALSE;
  if (now.empty() || !GetSecurityDescriptorOwner(descriptor(security), &wanted, &defaulted) ||
      !GetSecurityDescriptorOwner(descriptor(now), &found, &defaulted))
    return false;
  if (!wanted || !found) return wanted == found;
  return EqualSid(wanted, found);
}

// The DACL as `security` has it, and kept from inheriting when it is there.
SECURITY_INFORMATION dacl_of(const std::string& security) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(descriptor(security), &control, &revision)) return 0;
  return DACL_SECURITY_INFORMATION |
         (control & SE_DACL_PROTECTED ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
}

}  // namespace

std::string security_of(HANDLE file) { return descriptor_of(file, kKept); }

void keep_security(HANDLE file, const std::string& security, std::string_view shown) {
  if (security_of(file) == security) return;  // the usual case: the folder gave it the same
  // The owner is read back: Wine takes another and keeps the Unix file's.
  if (!has_owner(file, security)) {
    SetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, descriptor(security));
    if (!has_owner(file, security)) fail(ErrorKind::write, "Cannot keep the owner of", shown);
  }
  const SECURITY_INFORMATION dacl = dacl_of(security);
  if (dacl == 0 || !SetKernelObjectSecurity(file, dacl, descriptor(security)))
    fail(ErrorKind::write, "Cannot keep the permissions of", shown);
}

}  // namespace stamp::win32
