# uint64_t SehGuardedCall(function, context, filter, filterContext)   (cdecl)
# Calls function(context) with an FS:[0] registration record whose handler asks
# the filter, and returns its int result in eax (edx 0). A handled fault
# unwinds the newer records (RtlUnwind) and jumps to the resume point with the
# fault's answer in edx:eax (eax its code, edx 1): the unwind may clobber
# callee-saved registers, so the handler must not return into the guarded frame.
        .text
        .p2align 4
        .globl  _SehGuardedCall
        .def    _SehGuardedCall; .scl 2; .type 32; .endef
_SehGuardedCall:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        # registration record, extended with what the handler needs:
        pushl   20(%ebp)                # +16 filter context
        pushl   16(%ebp)                # +12 filter
        pushl   %ebp                    # +8  frame pointer of this function
        pushl   $_SehGuardHandler       # +4  handler
        pushl   %fs:0                   # +0  next record
        movl    %esp, %fs:0
        pushl   12(%ebp)
        call    *8(%ebp)
        addl    $4, %esp
        xorl    %edx, %edx
_SehGuardResume:
        movl    (%esp), %ecx
        movl    %ecx, %fs:0
        addl    $20, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret

# EXCEPTION_DISPOSITION handler(record, establisherFrame, context, dispatcher)  (cdecl)
        .p2align 4
        .def    _SehGuardHandler; .scl 3; .type 32; .endef
_SehGuardHandler:
        movl    4(%esp), %eax
        testl   $6, 4(%eax)             # EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND
        jnz     2f
        movl    8(%esp), %edx
        pushl   16(%edx)
        pushl   (%eax)                  # exception code
        call    *12(%edx)
        addl    $8, %esp
        testl   %eax, %eax
        jz      2f
        movl    4(%esp), %eax
        movl    8(%esp), %edx
        pushl   $0                      # return value
        pushl   %eax                    # exception record
        pushl   $3f                     # target ip
        pushl   %edx                    # target frame: ours stays registered
        call    _RtlUnwind@16
3:
        movl    4(%esp), %eax
        movl    (%eax), %eax            # the fault's code
        movl    $1, %edx
        movl    8(%esp), %ecx
        movl    8(%ecx), %ebp
        movl    %ecx, %esp
        jmp     _SehGuardResume
2:
        movl    $1, %eax                # ExceptionContinueSearch
        ret
