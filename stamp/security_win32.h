#pragma once

#include <string>
#include <string_view>

#include "frame/win32.h"

namespace stamp::win32 {

/// The owner and DACL of the open file (which needs READ_CONTROL) as the
/// system gives them, a self-relative security descriptor; empty when the
/// system gives none.
std::string security_of(HANDLE file);

/// Gives the open file (which needs READ_CONTROL, WRITE_DAC and, for another
/// owner, WRITE_OWNER) the owner and DACL of `security`, as security_of gave
/// them, the DACL protected from inheritance or not as there. Raises "Cannot
/// keep the owner of 'SHOWN'" and "Cannot keep the permissions of 'SHOWN'".
void keep_security(HANDLE file, const std::string& security, std::string_view shown);

}  // namespace stamp::win32
