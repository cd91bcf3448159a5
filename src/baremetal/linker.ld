/* The kernel at 1 MiB, where a Multiboot loader puts it; the header first in the file. */
ENTRY(_start)

SECTIONS
{
  . = 1M;

  .text : ALIGN(4K)
  {
    KEEP(*(.multiboot))
    *(.text .text.*)
  }

  .rodata : ALIGN(4K)
  {
    *(.rodata .rodata.*)
  }

  .init_array : ALIGN(4)
  {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
  }

  .data : ALIGN(4K)
  {
    *(.data .data.*)
  }

  .bss : ALIGN(4K)
  {
    __bss_start = .;
    *(COMMON)
    *(.bss .bss.*)
    . = ALIGN(4);
    __bss_end = .;
  }

  /DISCARD/ :
  {
    *(.eh_frame) *(.eh_frame_hdr) *(.comment) *(.note .note.*) *(.fini_array*) *(.dtors*)
  }
}
