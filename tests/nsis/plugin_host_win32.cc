// Calls ProdTag.dll's Read as an NSIS installer does, with a stack and
// variables of its own, and checks after every call that exactly the one
// string was taken and two were put on, that no variable changed and that
// the thread's chain of exception handlers is as it was.
//
//   plugin_host DLL call STRING_SIZE LIST   each file of LIST (UTF-8, one path
//                                           a line): "OUTCOME|TEXT" in UTF-8
//   plugin_host DLL compare PROGRAM LIST    the plugin against the program on
//                                           each file, as the program-based
//                                           include reads the program's results;
//                                           prints each difference
//   plugin_host DLL fault                   strings that end in memory without
//                                           access, then an empty stack:
//                                           "OUTCOME|TEXT" of each call
//   plugin_host DLL overflow FILE           FILE (holding a tag) read on a thread
//                                           with too little stack left, then on
//                                           this one: "OUTCOME|TEXT" of each
//   plugin_host DLL reload CALLS FILE       loads the DLL, reads FILE and frees
//                                           the DLL again, CALLS times, as NSIS
//                                           calls a plugin: "OUTCOME|TEXT" of
//                                           the first call; fails unless every
//                                           call says the same, each load was
//                                           undone, and no TLS slot or private
//                                           memory stayed behind
//
// Exit status 0; 1 when a check failed or a result differed; 2 on misuse.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct StackEntry {
  StackEntry* next;
  wchar_t text[1];
};
using PluginFunction = void(__cdecl*)(HWND, int, wchar_t*, StackEntry**, void*);

constexpr int kVariables = 25;  // $0..$9, $R0..$R9, $CMDLINE, $INSTDIR, $OUTDIR, $EXEDIR, $LANGUAGE
PluginFunction plugin_read = nullptr;
int failures = 0;

void fail(const char* what) {
  std::printf("FAIL %s\n", what);
  ++failures;
}

std::wstring wide(const std::string& utf8) {
  std::wstring out(utf8.size(), L'\0');
  out.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                                                     static_cast<int>(out.size()))));
  return out;
}

std::string utf8(const std::wstring& text) {
  std::string out(text.size() * 3, '\0');
  out.resize(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                                     static_cast<int>(out.size()), nullptr, nullptr)));
  return out;
}

void* chain_head() {
  void* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

StackEntry* new_entry(int string_size, const std::wstring& text) {
  auto* e = static_cast<StackEntry*>(GlobalAlloc(GPTR, sizeof(StackEntry*) + string_size * sizeof(wchar_t)));
  lstrcpynW(e->text, text.c_str(), string_size);
  return e;
}

struct Result {
  std::wstring outcome, text;
};

// One call with `file` on top of a stack that holds a marker entry below it.
Result call(int string_size, StackEntry* file) {
  StackEntry* bottom = new_entry(string_size, L"below");
  file->next = bottom;
  StackEntry* top = file;
  std::vector<wchar_t> variables(kVariables * string_size);
  for (size_t i = 0; i < variables.size(); ++i) variables[i] = static_cast<wchar_t>(L'a' + i % 26);
  const std::vector<wchar_t> before = variables;
  void* const chain = chain_head();

  plugin_read(nullptr, string_size, variables.data(), &top, nullptr);

  if (chain_head() != chain) fail("the chain of exception handlers changed");
  if (variables != before) fail("a variable changed");
  Result r;
  if (top == nullptr || top->next == nullptr || top->next->next != bottom) {
    fail("the stack is not the one string taken and two put on");
    return r;
  }
  r.outcome = top->text;
  r.text = top->next->text;
  GlobalFree(top->next);
  GlobalFree(top);
  GlobalFree(bottom);
  return r;
}

std::vector<std::string> lines_of(const char* path) {
  std::vector<std::string> lines;
  FILE* f = std::fopen(path, "rb");
  if (!f) return lines;
  std::string line;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += static_cast<char>(c);
    }
  }
  std::fclose(f);
  return lines;
}

void print(const Result& r) {
  std::printf("%s|%s\n", utf8(r.outcome).c_str(), utf8(r.text).c_str());
  std::fflush(stdout);
}

// One run of the program, started, and then what the program-based include
// makes of its results.
class ProgramRun {
 public:
  ProgramRun(const std::wstring& program, const std::wstring& file, std::wstring tag_file)
      : tag_file_(std::move(tag_file)) {
    DeleteFileW(tag_file_.c_str());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write_end;
    CreatePipe(&read_end_, &write_end, &inherit, 1 << 16);
    SetHandleInformation(read_end_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdError = write_end;
    si.hStdOutput = write_end;
    std::wstring line = L"\"" + program + L"\" \"" + file + L"\" \"" + tag_file_ + L"\"";
    started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                              &process_);
    CloseHandle(write_end);
  }

  Result result() {
    Result r;
    if (!started_) {
      r.outcome = L"could not start";
      return r;
    }
    std::string output;
    char buffer[4096];
    DWORD got;
    while (ReadFile(read_end_, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
    CloseHandle(read_end_);
    WaitForSingleObject(process_.hProcess, INFINITE);
    DWORD status = 99;
    GetExitCodeProcess(process_.hProcess, &status);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
    if (status == 0) {
      HANDLE h = CreateFileW(tag_file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        r.outcome = L"none";
        return r;
      }
      char tag[256];
      ReadFile(h, tag, sizeof tag, &got, nullptr);
      CloseHandle(h);
      DeleteFileW(tag_file_.c_str());
      r.outcome = L"tag";
      r.text = decoded(std::string(tag, got >= 2 ? got - 2 : 0));
      return r;
    }
    r.outcome = L"error";
    if (output.rfind("Error: ", 0) == 0) output.erase(0, 7);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    r.text = decoded(output);
    return r;
  }

 private:
  // As NSIS holds them: the UTF-8 decoded, up to the first zero.
  static std::wstring decoded(std::string bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    std::wstring w(bytes.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                      w.data(), static_cast<int>(w.size()));
    if (n == 0 && !bytes.empty()) return L"(not UTF-8)";
    w.resize(static_cast<size_t>(n));
    return w;
  }

  std::wstring tag_file_;
  HANDLE read_end_ = nullptr;
  PROCESS_INFORMATION process_{};
  BOOL started_ = FALSE;
};

int compare(const std::wstring& program, const char* list) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::vector<std::string> paths = lines_of(list);
  constexpr size_t kAtOnce = 16;  // programs running side by side
  int differ = 0;
  for (size_t first = 0; first < paths.size(); first += kAtOnce) {
    std::vector<ProgramRun> runs;
    runs.reserve(kAtOnce);
    for (size_t i = first; i < paths.size() && i < first + kAtOnce; ++i)
      runs.emplace_back(program, wide(paths[i]), std::wstring(temp) + L"plugin_host_tag" + std::to_wstring(i - first));
    for (size_t i = first; i < first + runs.size(); ++i) {
      const Result expected = runs[i - first].result();
      const Result plugin = call(1024, new_entry(1024, wide(paths[i])));
      if (plugin.outcome != expected.outcome || plugin.text != expected.text) {
        ++differ;
        std::printf("DIFFERS %s\n  plugin:  ", paths[i].c_str());
        print(plugin);
        std::printf("  program: ");
        print(expected);
      }
    }
  }
  for (size_t i = 0; i < kAtOnce; ++i)
    DeleteFileW((std::wstring(temp) + L"plugin_host_tag" + std::to_wstring(i)).c_str());
  std::printf("%d files, %d differ\n", static_cast<int>(paths.size()), differ);
  return differ == 0 && !paths.empty() ? 0 : 1;
}

// A string whose `units` units end exactly where memory without access begins.
StackEntry* entry_before_guard(const std::wstring& text, size_t units) {
  const size_t page = 4096, size = sizeof(StackEntry*) + units * sizeof(wchar_t);
  const size_t pages = (size + page - 1) / page + 1;
  auto* base = static_cast<char*>(VirtualAlloc(nullptr, pages * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  DWORD old;
  VirtualProtect(base + (pages - 1) * page, page, PAGE_NOACCESS, &old);
  auto* e = reinterpret_cast<StackEntry*>(base + (pages - 1) * page - size);
  for (size_t i = 0; i < units; ++i) e->text[i] = i < text.size() ? text[i] : L'x';
  return e;  // not GlobalAlloc's: GlobalFree refuses it, which is all these calls try
}

int fault() {
  // A string of exactly the string size, without its zero: read to its end
  // and no further.
  print(call(64, entry_before_guard(L"full", 64)));
  // A string that runs into memory without access before the string size:
  // a processor fault inside the plugin.
  print(call(1024, entry_before_guard(L"short", 5)));
  // And the plugin works as before afterwards.
  print(call(1024, new_entry(1024, L"Z:\\nonexistent\\after.bin")));
  // An empty stack: the two strings all the same, saying so.
  StackEntry* top = nullptr;
  std::vector<wchar_t> variables(kVariables * 1024);
  plugin_read(nullptr, 1024, variables.data(), &top, nullptr);
  if (top == nullptr || top->next == nullptr || top->next->next != nullptr) {
    fail("an empty stack: not two strings put on");
  } else {
    print(Result{top->text, top->next->text});
    GlobalFree(top->next);
    GlobalFree(top);
  }
  return 0;
}

// A call on a thread whose stack has less room left than the plugin needs:
// a stack overflow inside the plugin. The file must hold a tag, so that
// both of the command's streams, 8 KB each, are open at once.
std::wstring overflow_file;
Result overflow_result;

DWORD WINAPI overflow_thread(void*) {
  constexpr size_t kReserve = 1 << 20, kLeft = 14 << 10;
  volatile char* used = static_cast<char*>(__builtin_alloca(kReserve - kLeft));
  used[0] = 1;
  overflow_result = call(1024, new_entry(1024, overflow_file));
  return 0;
}

int overflow(const std::string& file) {
  overflow_file = wide(file);
  HANDLE thread = CreateThread(nullptr, 1 << 20, overflow_thread, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  print(overflow_result);
  // And the plugin works as before afterwards, on another thread.
  print(call(1024, new_entry(1024, overflow_file)));
  return 0;
}

// Private memory committed in the process, from a walk of its address space.
size_t private_bytes() {
  size_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
  }
  return total;
}

// Whatever one load of the DLL takes and does not give back adds up over the
// calls of an installer, which loads it anew for each. The first thousand
// calls settle the process's heaps; after them memory must stay flat.
int reload(const wchar_t* dll, int calls, const std::wstring& file) {
  constexpr int kSettled = 1000;
  constexpr size_t kGrowthAllowed = 64 << 10;
  const DWORD slot_before = TlsAlloc();  // the lowest free slot
  TlsFree(slot_before);
  std::wstring first_outcome, first_text;
  size_t settled = 0;
  for (int i = 1; i <= calls; ++i) {
    HMODULE module = LoadLibraryW(dll);
    if (!module) return std::printf("FAIL call %d: cannot load the DLL\n", i), 1;
    plugin_read = reinterpret_cast<PluginFunction>(reinterpret_cast<void*>(GetProcAddress(module, "Read")));
    if (!plugin_read) return std::printf("FAIL no export Read\n"), 1;
    const Result r = call(1024, new_entry(1024, file));
    if (i == 1) {
      print(r);
      first_outcome = r.outcome;
      first_text = r.text;
    } else if (r.outcome != first_outcome || r.text != first_text) {
      std::printf("FAIL call %d: ", i);
      print(r);
      return 1;
    }
    if (!FreeLibrary(module) || GetModuleHandleW(dll) != nullptr)
      return std::printf("FAIL call %d: the DLL stayed loaded\n", i), 1;
    if (i == kSettled) settled = private_bytes();
  }
  const DWORD slot_after = TlsAlloc();
  TlsFree(slot_after);
  if (slot_after != slot_before) {
    std::printf("FAIL TLS slots taken and not given back: the lowest free slot was %lu, is %lu\n", slot_before,
                slot_after);
    ++failures;
  }
  const size_t now = private_bytes();
  std::printf("private memory: %lu KiB at call %d, %lu KiB at call %d; lowest free TLS slot %lu, then %lu\n",
              static_cast<unsigned long>(settled >> 10), kSettled, static_cast<unsigned long>(now >> 10), calls,
              slot_before, slot_after);
  if (calls > kSettled && now > settled + kGrowthAllowed) {
    std::printf("FAIL private memory grew from %lu KiB at call %d to %lu KiB at call %d\n",
                static_cast<unsigned long>(settled >> 10), kSettled, static_cast<unsigned long>(now >> 10), calls);
    ++failures;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (std::string(argv[2]) == "reload") {
    const int status = argc >= 5 ? reload(wide(argv[1]).c_str(), std::atoi(argv[3]), wide(argv[4])) : 2;
    std::fflush(stdout);
    return failures > 0 ? 1 : status;
  }
  HMODULE dll = LoadLibraryW(wide(argv[1]).c_str());
  if (!dll) return std::printf("FAIL cannot load %s\n", argv[1]), 1;
  plugin_read = reinterpret_cast<PluginFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "Read")));
  if (!plugin_read) return std::printf("FAIL no export Read\n"), 1;
  const std::string mode = argv[2];
  int status = 2;
  if (mode == "call" && argc >= 5) {
    const int string_size = std::atoi(argv[3]);
    for (const std::string& path : lines_of(argv[4])) print(call(string_size, new_entry(string_size, wide(path))));
    status = 0;
  } else if (mode == "compare" && argc >= 5) {
    status = compare(wide(argv[3]), argv[4]);
  } else if (mode == "fault") {
    status = fault();
  } else if (mode == "overflow" && argc >= 4) {
    status = overflow(argv[3]);
  }
  std::fflush(stdout);
  return failures > 0 ? 1 : status;
}
