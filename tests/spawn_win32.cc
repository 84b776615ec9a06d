// Starts a program with an exact command line, which arrives hex-encoded so
// that any byte survives Wine's own argument handling:
//   spawn HEX      CreateProcessA with those bytes, as a caller in the
//                  system's ANSI code page starts a program
//   spawn -w HEX   the bytes read as UTF-8, CreateProcessW with them, as a
//                  Unicode caller (an installer) starts a program
//   spawn -u HEX   the bytes read as UTF-16LE units, CreateProcessW with
//                  them: any unit, a surrogate without its partner too
// Exits with the child's status, or 201 when it could not be started.

#include <windows.h>

#include <string>

namespace {

std::string from_hex(const char* hex) {
  std::string bytes;
  for (const char* p = hex; p[0] && p[1]; p += 2)
    bytes.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  return bytes;
}

std::wstring from_utf8(const std::string& bytes) {
  const int size = static_cast<int>(bytes.size());
  std::wstring text(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, text.data(), static_cast<int>(text.size()));
  return text;
}

std::wstring from_utf16le(const std::string& bytes) {
  std::wstring text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                        static_cast<unsigned char>(bytes[i + 1]) << 8));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  const bool unicode = mode == "-w" || mode == "-u";
  if (argc < (unicode ? 3 : 2)) return 200;
  std::string line = from_hex(argv[unicode ? 2 : 1]);
  PROCESS_INFORMATION process{};
  BOOL started;
  if (unicode) {
    std::wstring wide_line = mode == "-u" ? from_utf16le(line) : from_utf8(line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started = CreateProcessW(nullptr, wide_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  } else {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  }
  if (!started) return 201;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
