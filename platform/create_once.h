// Process-wide objects made once, without a lock, through one state word:
// 0 while none exists, 1 while one thread makes it, then the object's address.
#pragma once

#include <windows.h>

namespace platform {

inline void* BeingMade() { return reinterpret_cast<void*>(1); }

// The object once made, else null. Only a plain load with acquire order: no
// locked instruction on paths as hot as every log line.
template <typename T>
T* MadeAlready(void* volatile* stateWord) {
  void* state = __atomic_load_n(stateWord, __ATOMIC_ACQUIRE);
  return state != BeingMade() ? static_cast<T*>(state) : nullptr;
}

template <typename T>
T* CreateOnce(void* volatile* stateWord, T* (*create)()) {
  if (T* made = MadeAlready<T>(stateWord)) return made;

  if (InterlockedCompareExchangePointer(stateWord, BeingMade(), nullptr) == nullptr) {
    T* object = create();
    InterlockedExchangePointer(stateWord, object);
    return object;
  }
  void* state;
  while ((state = __atomic_load_n(stateWord, __ATOMIC_ACQUIRE)) == BeingMade())
    Sleep(0);
  return static_cast<T*>(state);
}

}  // namespace platform
