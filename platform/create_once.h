// Process-wide objects made once, without a lock, through one state word:
// 0 while none exists, 1 while one thread makes it, then the object's address.
#pragma once

#include <windows.h>

namespace platform {

template <typename T>
T* CreateOnce(void* volatile* stateWord, T* (*create)()) {
  void* const kBeingMade = reinterpret_cast<void*>(1);
  void* state = InterlockedCompareExchangePointer(stateWord, nullptr, nullptr);
  if (state != nullptr && state != kBeingMade) return static_cast<T*>(state);

  if (InterlockedCompareExchangePointer(stateWord, kBeingMade, nullptr) == nullptr) {
    T* object = create();
    InterlockedExchangePointer(stateWord, object);
    return object;
  }
  while ((state = InterlockedCompareExchangePointer(stateWord, nullptr, nullptr)) == kBeingMade)
    Sleep(0);
  return static_cast<T*>(state);
}

}  // namespace platform
