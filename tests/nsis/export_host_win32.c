/* Calls ProdTag.dll's plain export, ProdTagRead, from C, as an installer
 * system other than NSIS calls it, with the declaration that the
 * documentation gives. After every call it checks that the stack pointer
 * and the thread's chain of exception handlers are as they were (a
 * calling-convention mismatch moves the one, a handler left behind the
 * other), that the text ends in its zero within the size given and that
 * nothing past that size was written.
 *
 *   export_host DLL call SIZE LIST   each file of LIST (UTF-8, one path a
 *                                    line): "STATUS|TEXT" in UTF-8
 *   export_host DLL edges            a name that runs into memory without
 *                                    access, a null name, a lone surrogate,
 *                                    no room for the text: "STATUS|TEXT" each
 *   export_host DLL overflow FILE    FILE read on a thread with too little
 *                                    stack left, then on this one
 *   export_host DLL repeat CALLS FILE  CALLS calls in one load: the first
 *                                    "STATUS|TEXT"; fails unless every call
 *                                    says the same and private memory stays
 *                                    flat after the first thousand
 *
 * Exit status 0; 1 when a check failed; 2 on misuse. */

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* The declaration that doc/nsis.md gives for C. */
typedef int(__stdcall *ProdTagReadFunction)(const wchar_t *file, wchar_t *text, int text_size);

enum { kMostUnits = 2048, kCanary = 0x5A5A };

static ProdTagReadFunction read_tag;
static int failures;

static void fail(const char *what) {
  printf("FAIL %s\n", what);
  ++failures;
}

static void *chain_head(void) {
  void *head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

static void *stack_pointer(void) {
  void *esp;
  __asm__ volatile("movl %%esp, %0" : "=r"(esp));
  return esp;
}

struct Result {
  int status;
  wchar_t text[kMostUnits + 1];
};

/* One call into a buffer of `size` units, with a canary after them. */
static void call(const wchar_t *file, int size, struct Result *r) {
  int i;
  for (i = 0; i <= kMostUnits; ++i) r->text[i] = kCanary;
  void *const chain = chain_head();
  void *const esp = stack_pointer();
  r->status = read_tag(file, r->text, size);
  if (stack_pointer() != esp) fail("the stack pointer moved: not stdcall");
  if (chain_head() != chain) fail("the chain of exception handlers changed");
  if (size >= 1 && size <= kMostUnits) {
    if (r->text[size] != kCanary) fail("a unit past the size was written");
    if (wmemchr(r->text, L'\0', (size_t)size) == NULL) fail("no zero within the size");
  }
}

static void print(const struct Result *r) {
  char utf8[kMostUnits * 3 + 1];
  const int n = WideCharToMultiByte(CP_UTF8, 0, r->text, -1, utf8, sizeof utf8, NULL, NULL);
  printf("%d|%s\n", r->status, n > 0 ? utf8 : "");
  fflush(stdout);
}

static wchar_t *wide(const char *utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
  wchar_t *w = malloc(sizeof(wchar_t) * (size_t)(n > 0 ? n : 1));
  if (n <= 0 || MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w, n) != n) w[0] = L'\0';
  return w;
}

static int call_list(int size, const char *list) {
  char line[4096];
  FILE *f = fopen(list, "rb");
  struct Result r;
  if (f == NULL || size < 1 || size > kMostUnits) return 2;
  while (fgets(line, sizeof line, f) != NULL) {
    wchar_t *file;
    line[strcspn(line, "\r\n")] = '\0';
    file = wide(line);
    call(file, size, &r);
    print(&r);
    free(file);
  }
  fclose(f);
  return 0;
}

/* A name of `units` units that ends exactly where memory without access
 * begins, with no zero. */
static const wchar_t *name_before_guard(size_t units) {
  const size_t page = 4096, bytes = units * sizeof(wchar_t);
  const size_t pages = (bytes + page - 1) / page + 1;
  char *base = VirtualAlloc(NULL, pages * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  wchar_t *name = (wchar_t *)(base + (pages - 1) * page - bytes);
  DWORD old;
  size_t i;
  VirtualProtect(base + (pages - 1) * page, page, PAGE_NOACCESS, &old);
  for (i = 0; i < units; ++i) name[i] = L'x';
  return name;
}

static int edges(void) {
  static const wchar_t lone[] = {L'b', L'a', L'd', 0xD800, L'.', L'b', L'i', L'n', 0};
  struct Result r;
  call(name_before_guard(5), 1024, &r); /* a processor fault inside the call */
  print(&r);
  call(NULL, 1024, &r);
  print(&r);
  call(lone, 1024, &r); /* never the file named with U+FFFD */
  print(&r);
  call(L"Z:\\nonexistent\\after.bin", 1024, &r); /* and it works as before */
  print(&r);
  /* No room at all: the error status, and nothing written. */
  call(L"Z:\\nonexistent\\after.bin", 0, &r);
  if (r.status != 2 || r.text[0] != kCanary) fail("size 0: not the error status with nothing written");
  if (read_tag(L"Z:\\nonexistent\\after.bin", NULL, 1024) != 2) fail("a null text: not the error status");
  call(L"Z:\\nonexistent\\after.bin", 1, &r); /* room for the zero alone */
  print(&r);
  return 0;
}

static const wchar_t *overflow_file;
static struct Result overflow_result;

static DWORD WINAPI overflow_thread(void *unused) {
  enum { kReserve = 1 << 20, kLeft = 14 << 10 };
  volatile char *used = __builtin_alloca(kReserve - kLeft);
  (void)unused;
  used[0] = 1;
  call(overflow_file, 1024, &overflow_result);
  return 0;
}

static int overflow(const char *file) {
  HANDLE thread;
  struct Result r;
  overflow_file = wide(file);
  thread = CreateThread(NULL, 1 << 20, overflow_thread, NULL, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  print(&overflow_result);
  call(overflow_file, 1024, &r); /* and it works as before, on another thread */
  print(&r);
  return 0;
}

/* Private memory committed in the process, from a walk of its address space. */
static size_t private_bytes(void) {
  size_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  const char *at = NULL;
  while (VirtualQuery(at, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    at = (const char *)region.BaseAddress + region.RegionSize;
  }
  return total;
}

static int repeat(int calls, const char *file) {
  enum { kSettled = 1000 };
  const size_t growth_allowed = 64 << 10;
  wchar_t *name = wide(file);
  static struct Result first, r;
  size_t settled = 0, now;
  int i;
  for (i = 1; i <= calls; ++i) {
    call(name, 1024, i == 1 ? &first : &r);
    if (i == 1) {
      print(&first);
    } else if (r.status != first.status || wcscmp(r.text, first.text) != 0) {
      printf("FAIL call %d: ", i);
      print(&r);
      return 1;
    }
    if (i == kSettled) settled = private_bytes();
  }
  now = private_bytes();
  printf("private memory: %lu KiB at call %d, %lu KiB at call %d\n", (unsigned long)(settled >> 10), kSettled,
         (unsigned long)(now >> 10), calls);
  if (calls > kSettled && now > settled + growth_allowed) fail("private memory grew");
  free(name);
  return 0;
}

int main(int argc, char **argv) {
  HMODULE dll;
  int status = 2;
  if (argc < 3) return 2;
  dll = LoadLibraryA(argv[1]);
  if (dll == NULL) return printf("FAIL cannot load %s\n", argv[1]), 1;
  read_tag = (ProdTagReadFunction)(void (*)(void))GetProcAddress(dll, "ProdTagRead");
  if (read_tag == NULL) return printf("FAIL no export ProdTagRead\n"), 1;
  if (strcmp(argv[2], "call") == 0 && argc >= 5)
    status = call_list(atoi(argv[3]), argv[4]);
  else if (strcmp(argv[2], "edges") == 0)
    status = edges();
  else if (strcmp(argv[2], "overflow") == 0 && argc >= 4)
    status = overflow(argv[3]);
  else if (strcmp(argv[2], "repeat") == 0 && argc >= 5)
    status = repeat(atoi(argv[3]), argv[4]);
  fflush(stdout);
  return failures > 0 ? 1 : status;
}
