// The terminal front end (ncurses with wide characters).
#pragma once

#include <memory>

#include "console/device.hpp"
#include "printer.hpp"
#include "window_device.hpp"  // DeviceUnavailable

namespace kudocard {

// Takes over the controlling terminal (/dev/tty, else standard input and output) for the
// run: the alternate screen, raw keys, the program's colours. The terminal is given back as
// it was found by restore() or the destructor, and on SIGINT, SIGTERM, SIGHUP and SIGQUIT
// (the next wait reports the end of input, so the program unwinds) and on a crash.
// Throws DeviceUnavailable when there is no terminal or its type is unknown.
std::unique_ptr<Device> open_terminal_device(Printer& printer);

// The signal (SIGINT, SIGTERM, SIGHUP or SIGQUIT) that ended the terminal's input, 0 for
// none. Once the device is gone, main raises it again so that the program ends as killed by
// that signal, the way its parent expects.
int terminal_end_signal();

}  // namespace kudocard
