// Prints what an executable declares about itself: its version resource and
// its embedded manifest. resources_probe FILE.exe

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void print_string(const std::vector<char>& info, const char* name) {
  char* value = nullptr;
  UINT size = 0;
  // Strings are looked up in this one translation block only, so an executable that stores them
  // under another language prints none of them.
  const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
  // The pointer returned points into info's bytes and is not a copy, so info must stay alive and
  // unchanged while value is used.
  if (VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &size) && size > 0)
    std::printf("%s=%s\n", name, value);
}

void print_version(const char* file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(file, &ignored);
  std::vector<char> info(size);
  if (size == 0 || !GetFileVersionInfoA(file, 0, size, info.data())) return;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  if (VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixed_size) && fixed_size > 0)
    std::printf("fixed=%lu.%lu.%lu.%lu\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
  for (const char* name : {"FileVersion", "ProductVersion", "ProductName", "OriginalFilename", "FileDescription"})
    print_string(info, name);
}

void print_manifest(const char* file) {
  // Mapping the file as data runs none of its code and skips its imports, so a program that could
  // not be loaded here can still be read.
  const HMODULE module = LoadLibraryExA(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return;
  const HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
  if (resource == nullptr) return;
  const HGLOBAL data = LoadResource(module, resource);
  // A resource has no terminating zero, so its length must come from SizeofResource.
  std::fwrite(LockResource(data), 1, SizeofResource(module, resource), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  print_version(argv[1]);
  print_manifest(argv[1]);
  return 0;
}
