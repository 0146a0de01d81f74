#include "platform/seh_guard.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct FilterLog {
  int calls = 0;
  DWORD lastCode = 0;
  int answer = 1;
};

int RecordingFilter(DWORD code, void* context) {
  auto* log = static_cast<FilterLog*>(context);
  ++log->calls;
  log->lastCode = code;
  return log->answer;
}

// The compiler must not see through these: each is a real fault.
volatile uintptr_t g_badAddress = 0x10;
volatile int g_zero = 0;

int ReadNull(void*) { return *reinterpret_cast<volatile int*>(g_badAddress); }
int WriteNull(void*) {
  *reinterpret_cast<volatile int*>(g_badAddress) = 1;
  return 0;
}
int DivideByZero(void*) { return 10 / g_zero; }
int IllegalInstruction(void*) { __builtin_trap(); }
int RaiseCustom(void*) {
  RaiseException(0xE0001234, 0, 0, nullptr);
  return 0;
}
int RaiseZero(void*) {
  RaiseException(0, 0, 0, nullptr);
  return 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
int Recurse(volatile char* previous) {
  volatile char block[4096];
  block[0] = previous ? previous[0] : 1;
  return Recurse(block) + block[0];
}
#pragma GCC diagnostic pop
int OverflowStack(void*) { return Recurse(nullptr); }

int Succeed(void* context) {
  *static_cast<int*>(context) = 7;
  return -2;
}

TEST(SehGuard, CallThatReturns) {
  int value = 0;
  FilterLog log;
  DWORD code = 0xdeadbeef;
  EXPECT_TRUE(platform::GuardedCall(Succeed, &value, RecordingFilter, &log, &code));
  EXPECT_EQ(7, value);
  EXPECT_EQ(0, log.calls);
  EXPECT_EQ(0xdeadbeefu, code) << "the code is written only for a handled fault";
}

int ReturnGiven(void* value) { return *static_cast<int*>(value); }
#if defined(__x86_64__)
// An int result with the upper half of its register not zero, as a callee may
// leave it: only the lower half is the result.
extern "C" int ResultWithUpperBits(void*);
asm(".globl ResultWithUpperBits\nResultWithUpperBits:\n"
    "  movabsq $0xdeadbeef00000007, %rax\n  ret\n");
#endif

TEST(SehGuard, FunctionsResultIsHandedBack) {
  FilterLog log;
  platform::FaultFilter filter(RecordingFilter, &log);
  for (int value : {0, 1, -1, 7, INT_MIN, INT_MAX}) {
    int result = 12345;
    EXPECT_TRUE(filter.Call(ReturnGiven, &value, &result));
    EXPECT_EQ(value, result);
  }
#if defined(__x86_64__)
  int low = 0;
  EXPECT_TRUE(filter.Call(ResultWithUpperBits, nullptr, &low));
  EXPECT_EQ(7, low);
#endif
  int untouched = 12345;
  EXPECT_FALSE(filter.Call(WriteNull, nullptr, &untouched));
  EXPECT_EQ(12345, untouched) << "no result after a fault";
  EXPECT_EQ(1, log.calls);
}

TEST(SehGuard, HandledFaults) {
  struct Case {
    const char* name;
    SehGuardedFunction function;
    DWORD code;
  };
  const Case kCases[] = {
      {"null read", ReadNull, EXCEPTION_ACCESS_VIOLATION},
      {"null write", WriteNull, EXCEPTION_ACCESS_VIOLATION},
      {"divide by zero", DivideByZero, EXCEPTION_INT_DIVIDE_BY_ZERO},
      {"illegal instruction", IllegalInstruction, EXCEPTION_ILLEGAL_INSTRUCTION},
      {"raised", RaiseCustom, 0xE0001234},
      {"raised with code 0", RaiseZero, 0},
      {"stack overflow", OverflowStack, EXCEPTION_STACK_OVERFLOW},
      {"stack overflow again", OverflowStack, EXCEPTION_STACK_OVERFLOW},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Locals that live across the abandoned call must survive it.
    volatile int canary = 0x5a5a;
    int out = 0;
    FilterLog log;
    DWORD code = 0xdeadbeef;
    EXPECT_FALSE(platform::GuardedCall(c.function, &out, RecordingFilter, &log, &code));
    EXPECT_EQ(1, log.calls);
    EXPECT_EQ(c.code, log.lastCode);
    EXPECT_EQ(c.code, code);
    EXPECT_EQ(0x5a5a, canary);
  }
}

struct Nested {
  FilterLog inner;
};

int InnerPassesOn(void* context) {
  auto* nested = static_cast<Nested*>(context);
  nested->inner.answer = 0;
  platform::GuardedCall(WriteNull, nullptr, RecordingFilter, &nested->inner);
  ADD_FAILURE() << "the fault was passed on: nothing after it runs";
  return 0;
}

TEST(SehGuard, PassedOnFaultReachesTheOuterGuard) {
  Nested nested;
  FilterLog outer;
  // WriteNull faults, the inner filter answers 0, the outer one answers 1, and both calls are
  // abandoned together.
  EXPECT_FALSE(platform::GuardedCall(InnerPassesOn, &nested, RecordingFilter, &outer));
  EXPECT_EQ(1, nested.inner.calls);
  EXPECT_EQ(1, outer.calls);
  EXPECT_EQ(static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), outer.lastCode);
}

int ProbeBadPointer(void* out) {
  // The system handles this fault itself; the guard must not see it.
  *static_cast<BOOL*>(out) = IsBadReadPtr(reinterpret_cast<const void*>(g_badAddress), 4);
  return 0;
}

TEST(SehGuard, FaultHandledInsideTheCallIsInvisible) {
  BOOL bad = FALSE;
  FilterLog log;
  EXPECT_TRUE(platform::GuardedCall(ProbeBadPointer, &bad, RecordingFilter, &log));
  EXPECT_TRUE(bad);
  EXPECT_EQ(0, log.calls);
}

TEST(SehGuard, ManyThreads) {
  std::vector<std::thread> threads;
  std::vector<int> handled(4, 0);
  for (size_t t = 0; t < handled.size(); ++t) {
    // t is captured by value because the loop goes on changing it. Each thread writes only its own
    // element, so no lock is needed.
    threads.emplace_back([&handled, t] {
      for (int i = 0; i < 200; ++i) {
        FilterLog log;
        if (!platform::GuardedCall(i % 2 ? ReadNull : WriteNull, nullptr, RecordingFilter, &log))
          ++handled[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : handled) EXPECT_EQ(200, count);
}

// Two threads fault inside one shared FaultFilter at once, each with a code
// of its own: each call answers its own code, as a stack overflow's call must
// to put its guard page back.
struct Rendezvous {
  HANDLE bothIn = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  volatile LONG inside = 0;
};

int MeetingFilter(DWORD, void* context) {
  auto* meeting = static_cast<Rendezvous*>(context);
  if (InterlockedIncrement(&meeting->inside) == 2) SetEvent(meeting->bothIn);
  // Both faults are past their filter only once both have reached it.
  WaitForSingleObject(meeting->bothIn, 10000);
  return 1;
}

int RaiseGiven(void* code) {
  RaiseException(*static_cast<DWORD*>(code), 0, 0, nullptr);
  return 0;
}

TEST(SehGuard, SharedFilterGivesEachCallItsOwnCode) {
  // The window between a fault's filter and its clean-up cannot be forced
  // open: many rounds make a shared code show.
  int mixed = 0;
  for (int round = 0; round < 100; ++round) {
    Rendezvous meeting;
    platform::FaultFilter filter(MeetingFilter, &meeting);
    DWORD codes[2] = {0xE0000001, 0xE0000002};
    DWORD seen[2] = {0, 0};
    std::thread first([&] { filter.Call(RaiseGiven, &codes[0], nullptr, &seen[0]); });
    std::thread second([&] { filter.Call(RaiseGiven, &codes[1], nullptr, &seen[1]); });
    first.join();
    second.join();
    CloseHandle(meeting.bothIn);
    mixed += seen[0] != codes[0] || seen[1] != codes[1];
  }
  EXPECT_EQ(0, mixed) << "rounds in which a call got another thread's code";
}

}  // namespace
