// Waits for a message box with an empty caption, prints its text, and closes
// it as a user would: dismisser. Exits 1 when no box came.

#include <windows.h>

#include <cstdio>

namespace {

constexpr int kTextControl = 0xFFFF;

}  // namespace

int main() {
  for (int tries = 0; tries < 400; ++tries, Sleep(50)) {
    const HWND box = FindWindowA("#32770", "");
    if (box == nullptr) continue;
    char text[256] = "";
    for (int wait = 0; wait < 40 && text[0] == '\0'; ++wait, Sleep(50))
      GetDlgItemTextA(box, kTextControl, text, sizeof text);
    std::printf("%s\n", text);
    std::fflush(stdout);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    return 0;
  }
  return 1;
}
