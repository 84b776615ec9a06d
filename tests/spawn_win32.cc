// Starts a program with an exact command line, which arrives hex-encoded so
// that any byte survives Wine's own argument handling: spawn HEX. Exits with
// the child's status, or 201 when it could not be started.

#include <windows.h>

#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 200;
  std::string line;
  for (const char* p = argv[1]; p[0] && p[1]; p += 2)
    line.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
    return 201;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
