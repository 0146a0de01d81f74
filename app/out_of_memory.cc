// How the program ends when memory runs out: at once, quietly, with exit
// code ERROR_NOT_ENOUGH_MEMORY, wherever the allocation was made (ours, the
// C++ library's, the threading library's or the C runtime's start-up code,
// none of which can go on without it). Linked with -Wl,--wrap for malloc,
// calloc, realloc and abort, so that every call of this image goes through
// here: no null dereferenced, no exception unwinding through Windows' frames
// from a window procedure, hook or thread.
//
// Exit code 8 means that and nothing else. std::terminate (an uncaught
// exception, a pure virtual call, a noexcept function that threw) is a
// crash: the C++ library's message on the standard error, then the C
// runtime's own abort.
//
// The one exception: an allocation made with std::nothrow is asked for, not
// required. Its size comes from outside (an archive entry's, a published
// switch count, a long log line) and its caller goes on without it.
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
[[noreturn]] void __real_abort();
}

namespace {

[[noreturn]] void EndOutOfMemory() {
  // Nothing that allocates, nothing that waits on a lock another thread holds.
  TerminateProcess(GetCurrentProcess(), ERROR_NOT_ENOUGH_MEMORY);
  for (;;) Sleep(INFINITE);
}

// Set once std::terminate runs: the abort that follows is a crash's.
volatile LONG g_terminating = 0;

[[noreturn]] void Terminating() {
  InterlockedExchange(&g_terminating, 1);
  // Says "terminate called ..." and what was thrown, then aborts.
  __gnu_cxx::__verbose_terminate_handler();
  __real_abort();  // not reached
}

// Installed before any other static object of the program is built.
struct TerminatingHandler {
  TerminatingHandler() { std::set_terminate(&Terminating); }
} g_terminatingHandler __attribute__((init_priority(101)));

}  // namespace

extern "C" {

void* __wrap_malloc(size_t size) {
  void* block = __real_malloc(size);
  if (!block) EndOutOfMemory();
  return block;
}

void* __wrap_calloc(size_t count, size_t size) {
  // A size that overflows is no block at all, as the C standard says: the
  // caller's mistake answered with null, not memory that ran out.
  if (size && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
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

// Besides std::terminate, abort is called in this image by the threading
// library when it cannot have its thread-local slot or its copy of a
// thread's handle, and by the emulated thread-local storage when it cannot
// have its key: a resource run out, which they cannot go on without.
void __wrap_abort() {
  if (g_terminating) __real_abort();
  EndOutOfMemory();
}

}  // extern "C"

void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return __real_malloc(size ? size : 1);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return __real_malloc(size ? size : 1);
}

// The aligned forms take their blocks from _aligned_malloc, as the C++
// library's own do (its aligned delete gives them back with _aligned_free).
void* operator new(size_t size, std::align_val_t alignment) {
  void* block = _aligned_malloc(size ? size : 1, static_cast<size_t>(alignment));
  if (!block) EndOutOfMemory();
  return block;
}

void* operator new[](size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
