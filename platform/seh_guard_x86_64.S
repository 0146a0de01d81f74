# uint64_t SehGuardedCall(function, context, filter, filterContext)
# Calls function(context) under a frame handler (SehGuardHandler in seh_guard.cc)
# and returns its int result in the low half of rax. When the handler takes a
# fault it unwinds to SehGuardResume with the fault's answer (its code, 1 in
# the high half) in rax.
        .text
        .p2align 4
        .globl  SehGuardedCall
        .def    SehGuardedCall; .scl 2; .type 32; .endef
        .seh_proc SehGuardedCall
SehGuardedCall:
        pushq   %rbp
        .seh_pushreg %rbp
        pushq   %rbx
        .seh_pushreg %rbx
        pushq   %rsi
        .seh_pushreg %rsi
        pushq   %rdi
        .seh_pushreg %rdi
        pushq   %r12
        .seh_pushreg %r12
        pushq   %r13
        .seh_pushreg %r13
        pushq   %r14
        .seh_pushreg %r14
        pushq   %r15
        .seh_pushreg %r15
        subq    $56, %rsp
        .seh_stackalloc 56
        .seh_handler SehGuardHandler, @except
        .seh_endprologue
        movq    %r8, 32(%rsp)           # filter, read by the handler
        movq    %r9, 40(%rsp)           # filter context
        movq    %rcx, %rax
        movq    %rdx, %rcx
        callq   *%rax
        movl    %eax, %eax              # the result's upper half is not defined: zeroed
        .globl  SehGuardResume
SehGuardResume:
        addq    $56, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rdi
        popq    %rsi
        popq    %rbx
        popq    %rbp
        ret
        .seh_endproc
