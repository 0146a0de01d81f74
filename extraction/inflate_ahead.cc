#include "extraction/inflate_ahead.h"

#include <new>
#include <utility>

#include "platform/scoped_lock.h"

namespace zip {

InflateAhead::InflateAhead(Archive& archive, size_t budgetBytes, extraction::Files& files)
    : archive_(archive), budget_(budgetBytes), files_(files), slots_(archive.entries().size()) {
  InitializeCriticalSection(&lock_);
  produced_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  released_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (produced_ && released_) thread_ = CreateThread(nullptr, 0, &InflateAhead::Run, this, 0, nullptr);
  // Without the thread, nothing is ahead: the caller inflates every entry itself.
  if (!thread_)
    for (Slot& slot : slots_) slot.state = State::kNotAhead;
}

InflateAhead::~InflateAhead() {
  if (thread_) {
    {
      platform::ScopedLock locked(&lock_);
      stop_ = true;
    }
    SetEvent(released_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  if (produced_) CloseHandle(produced_);
  if (released_) CloseHandle(released_);
  DeleteCriticalSection(&lock_);
}

DWORD WINAPI InflateAhead::Run(void* self) {
  static_cast<InflateAhead*>(self)->Produce();
  return 0;
}

void InflateAhead::Produce() {
  const std::vector<Entry>& entries = archive_.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    const size_t size = entry.uncompressedSize;
    Slot& slot = slots_[i];
    const bool notAhead = entry.IsFolder() || size > budget_;
    // Read with the state set, under the lock: the taker waits for it.
    bool takerWaits = false;
    {
      platform::ScopedLock locked(&lock_);
      if (notAhead) {
        slot.state = State::kNotAhead;
        takerWaits = takerWaits_;
      } else {
        // Wait for room: the caller frees each entry once it is written.
        while (!stop_ && !slot.released && held_ > 0 && held_ + size > budget_) {
          producerWaits_ = true;
          LeaveCriticalSection(&lock_);
          WaitForSingleObject(released_, INFINITE);
          EnterCriticalSection(&lock_);
          producerWaits_ = false;
        }
        if (stop_) return;
        if (slot.released) continue;  // the caller passed it by
        held_ += size;
        slot.reserved = true;
      }
    }
    if (notAhead) {
      if (takerWaits) SetEvent(produced_);
      continue;
    }
    // Out of memory here is no failure: the caller inflates the entry itself.
    std::unique_ptr<unsigned char[]> bytes = files_.Reserve(size);
    bool inflated = false, whole = false;
    if (bytes) {
      try {
        // The archive checks the size and CRC; the bytes never exceed the declared size.
        whole = archive_.ExtractInto(entry, bytes.get());
        inflated = true;
      } catch (const std::bad_alloc&) {
      }
    }
    {
      platform::ScopedLock locked(&lock_);
      if (!inflated) {
        slot.state = State::kNotAhead;
        slot.reserved = false;
        held_ -= size;
      } else {
        slot.state = whole ? State::kBytes : State::kCorrupt;
        if (slot.released)
          held_ -= size;
        else if (whole)
          slot.bytes = std::move(bytes);
      }
      takerWaits = takerWaits_;
    }
    if (takerWaits) SetEvent(produced_);
  }
}

InflateAhead::Result InflateAhead::Take(size_t index, const unsigned char** bytes) {
  platform::ScopedLock locked(&lock_);
  Slot& slot = slots_[index];
  while (slot.state == State::kPending) {
    takerWaits_ = true;
    LeaveCriticalSection(&lock_);
    WaitForSingleObject(produced_, INFINITE);
    EnterCriticalSection(&lock_);
    takerWaits_ = false;
  }
  switch (slot.state) {
    case State::kBytes:
      *bytes = slot.bytes.get();
      return Result::kBytes;
    case State::kCorrupt:
      return Result::kCorrupt;
    default:
      return Result::kNotAhead;
  }
}

void InflateAhead::Release(size_t index) {
  std::unique_ptr<unsigned char[]> freed;
  bool waits;
  {
    platform::ScopedLock locked(&lock_);
    Slot& slot = slots_[index];
    if (slot.released) return;
    slot.released = true;
    // Still being inflated: the producer frees it when it is done.
    if (slot.reserved && slot.state != State::kPending) {
      held_ -= archive_.entries()[index].uncompressedSize;
      freed = std::move(slot.bytes);
    }
    waits = producerWaits_;
  }
  if (waits) SetEvent(released_);
}

}  // namespace zip
