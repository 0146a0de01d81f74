// The ZIP container parser on any bytes: it must never read outside the
// input, hang, or hand out more than an entry declares. Every name the
// extraction accepts stays below its folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <string>

#include "extraction/entry_name.h"
#include "extraction/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zip::MemorySource source(data, size);
  zip::Archive archive;
  if (!archive.Open(source)) return 0;
  for (const zip::Entry& entry : archive.entries()) {
    const std::wstring elements = L"\\" +
        extraction::RelativeTarget(std::wstring(entry.name.begin(), entry.name.end())) + L"\\";
    if (elements.find_first_of(L":/") != std::wstring::npos ||
        elements.find(L"\\\\", 1) < elements.size() - 2 ||
        elements.find(L"\\..\\") != std::wstring::npos)
      abort();
    size_t delivered = 0;
    bool ok = archive.Extract(entry, [&delivered](const unsigned char*, size_t n) {
      delivered += n;
      return true;
    });
    if (delivered > entry.uncompressedSize) abort();
    if (ok && delivered != entry.uncompressedSize) abort();
  }
  return 0;
}
