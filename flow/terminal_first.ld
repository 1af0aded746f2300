/* The program's code that every terminal run executes, laid out first and together.

   The kernel maps a program's text 64 KiB at a time around each page it faults in, so a
   terminal run's memory follows how many such windows its code touches. The default layout
   follows the link order and scatters the few functions the terminal runs between the batch,
   the printers and the server; this section gathers them (the start-up code, _start among
   it, main and the options, the terminal front end and its translations, the console, the
   first two screens, the signal guards, the printer made at start, the C++ runtime's
   allocator and clock). Their cold parts stay behind in .text: .text.[!u]* takes every
   function's section but .text.unlikely.*. A file named here that the build no longer has
   fails tests/flow/terminal_first_test.py; code a terminal run newly executes in a file not
   named here costs memory (bench/start_measure.py --mappings). The rest of the default
   linker script is kept (INSERT). */
SECTIONS
{
  .text.terminal :
  {
    *(.text.startup .text.startup.*)
    *crt*.o(.text)
    *main.cpp.o(.text .text.[!u]*)
    *options.cpp.o(.text .text.[!u]*)
    *libkudocard_front_terminal.a:*(.text .text.[!u]*)
    *libkudocard_front_terminal_colours.a:*(.text .text.[!u]*)
    *libkudocard_keyboard.a:*(.text .text.[!u]*)
    *libkudocard_picture.a:*(.text .text.[!u]*)
    *libkudocard_console.a:*(.text .text.[!u]*)
    *libkudocard_flow.a:introduction.cpp.o(.text .text.[!u]*)
    *libkudocard_flow.a:main_menu.cpp.o(.text .text.[!u]*)
    *libkudocard_system.a:end_signals.cpp.o(.text .text.[!u]*)
    *libkudocard_system.a:signal_guard.cpp.o(.text .text.[!u]*)
    *libkudocard_system.a:write_all.cpp.o(.text .text.[!u]*)
    *libkudocard_print.a:destination.cpp.o(.text .text.[!u]*)
    *libkudocard_print.a:module_printer.cpp.o(.text .text.[!u]*)
    *libkudocard_design.a:row_names.cpp.o(.text .text.[!u]*)
    *libstdc++.a:new_op.o(.text .text.[!u]*)
    *libstdc++.a:del_op.o(.text .text.[!u]*)
    *libstdc++.a:del_ops.o(.text .text.[!u]*)
    *libstdc++.a:chrono.o(.text .text.[!u]*)
  }
}
INSERT BEFORE .text;
