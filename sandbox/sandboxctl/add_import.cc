#include "sandbox/sandboxctl/add_import.h"

#include <cstring>
#include <vector>

namespace sandbox {
namespace {

std::string Failed(const char* what) { return std::string(what) + " failed: " + std::to_string(GetLastError()); }

// The headers of the image in the file: what tells it apart in the process.
struct ImageFacts {
  WORD machine = 0;
  DWORD timeDateStamp = 0;
  DWORD sizeOfImage = 0;
  DWORD entryPoint = 0;
};

bool ReadFacts(const BYTE* headers, size_t size, ImageFacts& facts, DWORD* ntOffset) {
  if (size < 0x40 || headers[0] != 'M' || headers[1] != 'Z') return false;
  DWORD offset;
  memcpy(&offset, headers + 0x3C, 4);
  if (offset + 0x60 > size || memcmp(headers + offset, "PE\0\0", 4) != 0) return false;
  memcpy(&facts.machine, headers + offset + 4, 2);
  memcpy(&facts.timeDateStamp, headers + offset + 8, 4);
  // The optional header's fields at the same offsets in PE32 and PE32+.
  memcpy(&facts.entryPoint, headers + offset + 24 + 16, 4);
  memcpy(&facts.sizeOfImage, headers + offset + 24 + 56, 4);
  *ntOffset = offset;
  return true;
}

bool FileFacts(const std::wstring& path, ImageFacts& facts) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BYTE headers[4096];
  DWORD read = 0;
  BOOL ok = ReadFile(file, headers, sizeof headers, &read, nullptr);
  CloseHandle(file);
  DWORD offset;
  return ok && ReadFacts(headers, read, facts, &offset);
}

// The program's image in the process: the mapped image whose headers are the file's.
ULONG_PTR FindImage(HANDLE process, const ImageFacts& file) {
  MEMORY_BASIC_INFORMATION region;
  for (ULONG_PTR at = 0x10000; VirtualQueryEx(process, reinterpret_cast<void*>(at), &region,
                                                sizeof region) == sizeof region;
       at = reinterpret_cast<ULONG_PTR>(region.BaseAddress) + region.RegionSize) {
    if (region.Type != MEM_IMAGE || region.BaseAddress != region.AllocationBase) continue;
    BYTE headers[4096];
    SIZE_T read = 0;
    ImageFacts facts;
    DWORD offset;
    if (ReadProcessMemory(process, region.BaseAddress, headers, sizeof headers, &read) &&
        ReadFacts(headers, read, facts, &offset) && facts.machine == file.machine &&
        facts.timeDateStamp == file.timeDateStamp && facts.sizeOfImage == file.sizeOfImage &&
        facts.entryPoint == file.entryPoint)
      return reinterpret_cast<ULONG_PTR>(region.BaseAddress);
    if (reinterpret_cast<ULONG_PTR>(region.BaseAddress) + region.RegionSize <= at) break;
  }
  return 0;
}

// A block above the image, within reach of a 32-bit offset from its base.
ULONG_PTR AllocateAbove(HANDLE process, ULONG_PTR base, DWORD sizeOfImage, SIZE_T size) {
  for (ULONG_PTR at = (base + sizeOfImage + 0xFFFF) & ~static_cast<ULONG_PTR>(0xFFFF);
       at - base < 0x7FFF0000; at += 0x10000) {
    if (void* block = VirtualAllocEx(process, reinterpret_cast<void*>(at), size,
                                     MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))
      return reinterpret_cast<ULONG_PTR>(block);
  }
  return 0;
}

void Put(std::vector<BYTE>& block, size_t at, const void* data, size_t size) {
  if (block.size() < at + size) block.resize(at + size);
  memcpy(block.data() + at, data, size);
}

}  // namespace

std::string AddImport(HANDLE process, const std::wstring& exePath, const char* library,
                      const char* function) {
  ImageFacts file;
  if (!FileFacts(exePath, file)) return Failed("reading the program's headers");
  const ULONG_PTR base = FindImage(process, file);
  if (!base) return Failed("finding the program's image in its process");
  BYTE headers[4096];
  SIZE_T read = 0;
  DWORD ntOffset;
  ImageFacts facts;
  if (!ReadProcessMemory(process, reinterpret_cast<void*>(base), headers, sizeof headers, &read) ||
      !ReadFacts(headers, read, facts, &ntOffset))
    return Failed("reading the image's headers");
  const bool pe32Plus = facts.machine == IMAGE_FILE_MACHINE_AMD64;
  // The data directories: after 96 bytes of the optional header (PE32), 112 (PE32+).
  const DWORD directories = ntOffset + 24 + (pe32Plus ? 112 : 96);
  const DWORD importEntry = directories + 8 * IMAGE_DIRECTORY_ENTRY_IMPORT;
  const DWORD boundEntry = directories + 8 * IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT;
  DWORD importRva, importSize;
  memcpy(&importRva, headers + importEntry, 4);
  memcpy(&importSize, headers + importEntry + 4, 4);

  // The descriptors the image has, up to their null one.
  std::vector<IMAGE_IMPORT_DESCRIPTOR> descriptors;
  for (DWORD at = importRva;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    IMAGE_IMPORT_DESCRIPTOR descriptor;
    if (!ReadProcessMemory(process, reinterpret_cast<void*>(base + at), &descriptor,
                           sizeof descriptor, &read))
      return Failed("reading the image's imports");
    if (!descriptor.Name) break;
    descriptors.push_back(descriptor);
  }

  // The new block: the descriptors (ours first, the image's, a null one),
  // then our names and thunks.
  const size_t tableSize = (descriptors.size() + 2) * sizeof(IMAGE_IMPORT_DESCRIPTOR);
  const size_t thunkSize = pe32Plus ? 8 : 4;
  const size_t thunksAt = (tableSize + 15) & ~size_t{15};
  const size_t iatAt = thunksAt + 2 * thunkSize;
  const size_t hintAt = iatAt + 2 * thunkSize;
  const size_t libraryAt = hintAt + 2 + strlen(function) + 1 + 1;
  const size_t total = libraryAt + strlen(library) + 1;
  const ULONG_PTR block = AllocateAbove(process, base, facts.sizeOfImage, total);
  if (!block) return Failed("allocating the new import table");
  const DWORD blockRva = static_cast<DWORD>(block - base);

  std::vector<BYTE> bytes(total, 0);
  IMAGE_IMPORT_DESCRIPTOR ours{};
  ours.OriginalFirstThunk = blockRva + static_cast<DWORD>(thunksAt);
  ours.FirstThunk = blockRva + static_cast<DWORD>(iatAt);
  ours.Name = blockRva + static_cast<DWORD>(libraryAt);
  Put(bytes, 0, &ours, sizeof ours);
  for (size_t i = 0; i < descriptors.size(); ++i)
    Put(bytes, (i + 1) * sizeof(IMAGE_IMPORT_DESCRIPTOR), &descriptors[i], sizeof descriptors[i]);
  const unsigned long long hintRva = blockRva + hintAt;
  Put(bytes, thunksAt, &hintRva, thunkSize);
  Put(bytes, iatAt, &hintRva, thunkSize);
  Put(bytes, hintAt + 2, function, strlen(function) + 1);
  Put(bytes, libraryAt, library, strlen(library) + 1);
  SIZE_T written = 0;
  if (!WriteProcessMemory(process, reinterpret_cast<void*>(block), bytes.data(), total, &written))
    return Failed("writing the new import table");

  // The headers name the new table; bound imports, which would skip it, go.
  DWORD old;
  if (!VirtualProtectEx(process, reinterpret_cast<void*>(base), 4096, PAGE_READWRITE, &old))
    return Failed("unprotecting the image's headers");
  const DWORD entry[2] = {blockRva, static_cast<DWORD>(tableSize)};
  const DWORD none[2] = {0, 0};
  if (!WriteProcessMemory(process, reinterpret_cast<void*>(base + importEntry), entry, sizeof entry,
                          &written) ||
      !WriteProcessMemory(process, reinterpret_cast<void*>(base + boundEntry), none, sizeof none,
                          &written))
    return Failed("writing the image's headers");
  VirtualProtectEx(process, reinterpret_cast<void*>(base), 4096, old, &old);
  return "";
}

}  // namespace sandbox
