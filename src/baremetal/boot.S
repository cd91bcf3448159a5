// Entry from a Multiboot loader: our own flat segments, a stack, a cleared BSS, then KernelMain.
// Below it the interrupt entry stubs, one per vector, 16 bytes apart.

        .set MULTIBOOT_MAGIC, 0x1BADB002
        .set MULTIBOOT_FLAGS, 0x00000003          // modules page-aligned, memory map wanted
        .set CODE_SELECTOR, 0x08
        .set DATA_SELECTOR, 0x10
        .set STACK_BYTES, 65536

        .section .multiboot, "a"
        .balign 4
        .long MULTIBOOT_MAGIC
        .long MULTIBOOT_FLAGS
        .long -(MULTIBOOT_MAGIC + MULTIBOOT_FLAGS)

        .section .rodata
        .balign 8
gdt:
        .quad 0
        .quad 0x00CF9A000000FFFF                  // code: base 0, 4 GiB, ring 0, 32-bit
        .quad 0x00CF92000000FFFF                  // data: base 0, 4 GiB, ring 0, 32-bit
gdt_end:
gdt_pointer:
        .word gdt_end - gdt - 1
        .long gdt

        .section .bss
        .balign 16
stack_bottom:
        .skip STACK_BYTES
stack_top:

        .section .text
        .globl _start
        .type _start, @function
_start:
        cli
        cld
        movl %eax, %esi                           // the loader's magic
        movl %ebx, %edi                           // its information block
        lgdt gdt_pointer
        ljmp $CODE_SELECTOR, $1f
1:      movw $DATA_SELECTOR, %ax
        movw %ax, %ds
        movw %ax, %es
        movw %ax, %fs
        movw %ax, %gs
        movw %ax, %ss
        // Clear the BSS (the stack is in it: nothing is on it yet).
        movl %edi, %edx
        movl $__bss_start, %edi
        movl $__bss_end, %ecx
        subl %edi, %ecx
        xorl %eax, %eax
        rep stosb
        movl $stack_top, %esp
        fninit                                    // a known x87 state, should any code use it
        pushl %edx
        pushl %esi
        call KernelMain
2:      cli
        hlt
        jmp 2b
        .size _start, . - _start

// Each stub pushes an error code (0 where the processor pushes none) and its vector number, then
// the common part saves the general registers and calls InterruptEntry with the frame.
        .set STUB_BYTES, 16
        .balign STUB_BYTES
        .globl interrupt_stubs
interrupt_stubs:
        .set vector, 0
        .rept 256
        .balign STUB_BYTES
        .if (vector == 8) || ((vector >= 10) && (vector <= 14)) || (vector == 17) || (vector == 21) || (vector == 29) || (vector == 30)
        nop
        nop
        .else
        pushl $0
        .endif
        pushl $vector
        jmp interrupt_common
        .set vector, vector + 1
        .endr

interrupt_common:
        pushal
        cld
        pushl %esp
        call InterruptEntry
        addl $4, %esp
        popal
        addl $8, %esp                             // vector number and error code
        iret

        .section .note.GNU-stack, "", @progbits
