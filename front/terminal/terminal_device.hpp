// The terminal front end (ncurses with wide characters).
#pragma once

#include <memory>

#include "console/device.hpp"
#include "print/printer.hpp"
#include "front/device_unavailable.hpp"

namespace kudocard {

// Takes over the controlling terminal (/dev/tty, else standard input and output) for the
// run: the alternate screen, raw keys, the program's colours. The terminal is given back as
// it was found by restore() or the destructor, on every signal that ends the program
// (end_signals.hpp: the next wait reports the end of input, so the program unwinds) and,
// from the signal handler itself, on a fault.
// Throws DeviceUnavailable when there is no terminal or its type is unknown.
std::unique_ptr<Device> open_terminal_device(Printer& printer);

}  // namespace kudocard
