// How the program ends when memory runs out: at once, quietly, with exit
// code ERROR_NOT_ENOUGH_MEMORY, wherever the allocation was made (ours, the
// C++ library's, the threading library's or the C runtime's start-up code,
// none of which can go on without it). Linked with -Wl,--wrap for malloc,
// calloc, realloc and abort, so that every call of this image goes through
// here: no null dereferenced, no exception unwinding through Windows' frames
// from a window procedure, hook or thread, no runtime's abort.
//
// The one exception: an allocation made with std::nothrow is asked for, not
// required. Its size comes from outside (an archive entry's, a published
// switch count, a long log line) and its caller goes on without it.
#include <windows.h>

#include <cstdlib>
#include <new>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
}

namespace {

[[noreturn]] void EndOutOfMemory() {
  // Nothing that allocates, nothing that waits on a lock another thread holds.
  TerminateProcess(GetCurrentProcess(), ERROR_NOT_ENOUGH_MEMORY);
  for (;;) Sleep(INFINITE);
}

}  // namespace

extern "C" {

void* __wrap_malloc(size_t size) {
  void* block = __real_malloc(size);
  if (!block) EndOutOfMemory();
  return block;
}

void* __wrap_calloc(size_t count, size_t size) {
  void* block = __real_calloc(count, size);
  if (!block && count && size) EndOutOfMemory();
  return block;
}

void* __wrap_realloc(void* block, size_t size) {
  void* moved = __real_realloc(block, size);
  // realloc(block, 0) frees the block and answers null.
  if (!moved && size) EndOutOfMemory();
  return moved;
}

// The C++ library's terminate and the threading library call it when they
// cannot go on; in this program that is a resource run out (memory, thread
// local storage, a handle).
void __wrap_abort() { EndOutOfMemory(); }

}  // extern "C"

void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return __real_malloc(size ? size : 1);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return __real_malloc(size ? size : 1);
}
