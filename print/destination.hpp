// Destinations: what a --printer DEST names, the printer made for each kind, and what a
// destination lacks or holds before a job goes there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "print/printer.hpp"

namespace kudocard {

// What a DEST names. A path is a name that starts with "/", "./", "../" or "~/", or ends in
// ".txt", ".pdf" or ".png" (in any case); anything else is a CUPS destination, "queue" or
// "queue/instance". So "office/draft" is an instance and "office/x.pdf" a file.
enum class DestinationKind : std::uint8_t {
    cups,     // one job to the queue
    text,     // appended to the file or device
    pdf,      // the file replaced by a PDF of the page
    picture,  // the file replaced by a PNG of the page as the window shows it
};
DestinationKind destination_kind(const std::string& destination);
// The file a path destination names: "~/" stands for the home directory.
std::string destination_path(const std::string& destination);

// destination: as destination_kind() reads it, "~/" standing for the home directory;
// nullopt (or empty) for the CUPS default destination.
std::unique_ptr<Printer> make_printer(std::optional<std::string> destination,
                                      PageLookSource look = {});

// A CUPS destination by name, read as a queue whatever it looks like ("QUEUE" or
// "QUEUE/INSTANCE"), or the default destination for nullopt. It is the CUPS module
// (cups_printer.cpp), loaded when the first copy goes to CUPS (module_printer.cpp). A copy's
// job is named by look's title; without a look, and for a job of pages, by the program.
std::unique_ptr<Printer> make_cups_printer(std::optional<std::string> name,
                                           PageLookSource look = {});

// What a destination of this kind lacks to print: its module's absence, said as a print's
// notice says it ("a PDF needs the kudocard pages module"); empty when nothing is missing.
std::string missing_module(DestinationKind kind);

// What a job to a CUPS destination would find there now (find_cups_destination).
struct CupsDestinationCheck {
    // The destination as the job finds it ("office", "office/draft"); empty when it is not
    // there, or the server or the module could not say.
    std::string name;
    // Empty when a job could go there now; else why not, whole, as the job would say it.
    std::string why;
    // It is there, but takes no jobs now (stopped, or not accepting them): why says so.
    bool refusing = false;
};

// The CUPS destination named (nullopt: the default one) looked up as a job to it looks it
// up, with one request to the server and under the same bound, through the CUPS module;
// the module's absence is said as missing_module says it. stop_asked is asked while it
// waits, and true ends the look-up with a why.
CupsDestinationCheck find_cups_destination(const std::optional<std::string>& name,
                                           const StopAsked& stop_asked);

// A file of its own for one page (a batch's file per row): a PDF, a PNG, or the text of
// the page, each put in place whole by renaming, so that a file that is there is whole.
// look: the title and colours of the page.
std::unique_ptr<Printer> make_row_printer(DestinationKind kind, std::string path,
                                          const PageLook& look);

// A file of its own for each copy from the screen, at the path that path gives at the print
// (the destination's placeholders filled in, by main, for the job's owner: a served
// session's name, or empty). A name already there is never replaced: the copy's gets "-2",
// "-3"... before its ending, and its result says where it went (PrintResult::where). kind:
// a PDF, a PNG or the text of the page; look: the page's title and colours at each print.
using PathSource = std::function<std::string(const std::string& owner)>;
std::unique_ptr<Printer> make_named_file_printer(DestinationKind kind, PathSource path,
                                                 PageLookSource look);

// A file, a device such as /dev/usb/lp0 or a named pipe, by path (file_printer.cpp).
std::unique_ptr<Printer> make_file_printer(std::string path);

// A PDF or a PNG file of the page, replaced at each print. They are the pages module
// (pages_module.cpp), loaded when the first page is written (module_printer.cpp).
std::unique_ptr<Printer> make_pdf_printer(std::string path, PageLookSource look);
std::unique_ptr<Printer> make_png_printer(std::string path, PageLookSource look);

// Each copy a PDF made in memory, no file: once a copy's job has ended well, bytes holds its
// document (a served tab's page to download). The pages module's, as make_pdf_printer's.
std::unique_ptr<Printer> make_pdf_bytes_printer(std::shared_ptr<std::string> bytes,
                                                PageLookSource look);

// The text of the page as a file of its own, put in place whole by renaming.
std::unique_ptr<Printer> make_whole_file_printer(std::string path);

}  // namespace kudocard
