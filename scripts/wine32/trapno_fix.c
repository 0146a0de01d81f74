/* Preloaded into the i386 Wine under qemu-user: qemu writes trapno = -1 into
 * the signal frames it gives a guest, and Wine's i386 fault handler sorts
 * faults by trapno (a NULL read would arrive as an illegal instruction).
 * This wraps the fault handlers that are installed with SA_SIGINFO and fills
 * a missing trapno from the signal before the real handler runs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stddef.h>
#include <ucontext.h>

typedef void (*info_handler)(int, siginfo_t *, void *);
typedef int (*sigaction_function)(int, const struct sigaction *, struct sigaction *);

static info_handler handlers[NSIG];

static int is_fault(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGTRAP;
}

static int trap_number(int sig, const siginfo_t *info) {
  switch (sig) {
    case SIGSEGV: return info->si_code == SEGV_MAPERR || info->si_code == SEGV_ACCERR ? 14 : 13;
    case SIGBUS: return 14;
    case SIGILL: return 6;
    case SIGFPE: return info->si_code == FPE_INTDIV ? 0 : info->si_code == FPE_INTOVF ? 4 : 16;
    default: return info->si_code == TRAP_TRACE ? 1 : 3;
  }
}

static void fill_trapno(int sig, siginfo_t *info, void *context) {
  ucontext_t *frame = context;
  if (frame && frame->uc_mcontext.gregs[REG_TRAPNO] == -1)
    frame->uc_mcontext.gregs[REG_TRAPNO] = trap_number(sig, info);
  handlers[sig](sig, info, context);
}

int sigaction(int sig, const struct sigaction *act, struct sigaction *old) {
  static sigaction_function real;
  if (!real) real = (sigaction_function)dlsym(RTLD_NEXT, "sigaction");
  info_handler previous = sig > 0 && sig < NSIG ? handlers[sig] : NULL;
  int result;
  if (act && sig > 0 && sig < NSIG && is_fault(sig) && (act->sa_flags & SA_SIGINFO) &&
      act->sa_sigaction != fill_trapno) {
    struct sigaction wrapped = *act;
    handlers[sig] = act->sa_sigaction;
    wrapped.sa_sigaction = fill_trapno;
    result = real(sig, &wrapped, old);
    if (result != 0) handlers[sig] = previous;
  } else {
    result = real(sig, act, old);
  }
  /* The caller is told of its own handler, never of the wrapper. */
  if (result == 0 && old && (old->sa_flags & SA_SIGINFO) && old->sa_sigaction == fill_trapno)
    old->sa_sigaction = previous;
  return result;
}
