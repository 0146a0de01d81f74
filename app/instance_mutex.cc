/*
 * Turns a mini-app id into a mutex name; ids a\b and a/b come out the same.
 */
#include "app/instance_mutex.h"

namespace {
const wchar_t kInstanceMutexPrefix[] = L"Mutex:{0301D39B-FE20-492F-A76B-4E9E5FEF002F}--";
}  // namespace

std::wstring InstanceMutexName(const std::wstring& miniAppId) {
  std::wstring name = kInstanceMutexPrefix + miniAppId;
  for (wchar_t& c : name)
    if (c == L'\\') c = L'/';
  return name;
}
