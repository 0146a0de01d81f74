// Inflates an archive's entries on a thread of its own, in order and a few
// megabytes ahead of the caller, so that inflating the next entries overlaps
// with writing this one. The caller still takes every entry in order and does
// everything with files itself; only the bytes come from here.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "extraction/extraction_files.h"
#include "extraction/zip_archive.h"

namespace zip {

class InflateAhead {
 public:
  // The archive's source must allow reads from two threads (a mapped one).
  // The room for each entry comes from files.Reserve: an entry that gets none
  // is left to the caller.
  InflateAhead(Archive& archive, size_t budgetBytes, extraction::Files& files);
  ~InflateAhead();
  InflateAhead(const InflateAhead&) = delete;
  InflateAhead& operator=(const InflateAhead&) = delete;

  enum class Result { kBytes, kCorrupt, kNotAhead };
  // Waits for entry `index`: its checked bytes (as many as the entry
  // declares), kCorrupt when it failed its checks, kNotAhead when it is
  // larger than the budget (the caller inflates it itself). The bytes stay
  // valid until Release(index).
  Result Take(size_t index, const unsigned char** bytes);
  // The caller is done with the entry (taken or not): its bytes are freed.
  void Release(size_t index);

 private:
  enum class State { kPending, kBytes, kCorrupt, kNotAhead };
  struct Slot {
    State state = State::kPending;
    bool reserved = false;  // its size counts in held_
    bool released = false;
    std::unique_ptr<unsigned char[]> bytes;
  };

  static DWORD WINAPI Run(void* self);
  void Produce();

  Archive& archive_;
  const size_t budget_;
  extraction::Files& files_;
  std::vector<Slot> slots_;
  size_t held_ = 0;  // bytes in slots not yet released
  bool stop_ = false;
  // Each side sets an event only while the other waits on it: a set costs a
  // call into the wine server or the kernel, most entries need no wait.
  bool takerWaits_ = false;
  bool producerWaits_ = false;
  CRITICAL_SECTION lock_;
  HANDLE produced_ = nullptr;  // auto-reset: a slot got its state
  HANDLE released_ = nullptr;  // auto-reset: bytes were freed, or stop
  HANDLE thread_ = nullptr;
};

}  // namespace zip
