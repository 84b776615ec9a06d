// Asks WinVerifyTrust about the Authenticode signature of one file and prints
// its answer as eight hex digits: 00000000 for a valid signature (Wine checks
// the digest and does not insist on a trusted root), 80096010 for a digest
// that no longer matches (TRUST_E_BAD_DIGEST), 800B0100 for none.
//   trust_probe FILE      (an ASCII path)
// Exits with 0 when it got an answer, 2 on wrong use.

#include <windows.h>
// clang-format off
#include <wintrust.h>
#include <softpub.h>
// clang-format on

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string path = argv[1];
  const std::wstring wide(path.begin(), path.end());

  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = wide.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

  const LONG answer = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  std::printf("%08lX\n", static_cast<unsigned long>(answer));
  return 0;
}
