// The printer modules' entry points, looked up by name once a module is loaded (module.hpp):
// the pages module (PDF and PNG) and the CUPS module.
#pragma once

#include <memory>
#include <string>

#include "print/destination.hpp"
#include "print/printer.hpp"

namespace kudocard {

// The pages module's one entry point, kudocard_open_page_printer: the PDF or PNG (kind) file
// at path; or null with a one-line reason in error. version as in same_version (module.hpp).
using OpenPagePrinterEntry = Printer*(const char* version, DestinationKind kind, const char* path,
                                      PageLookSource look, std::string& error);
inline constexpr const char* open_page_printer_entry = "kudocard_open_page_printer";

// The pages module's entry point for a PDF made in memory, kudocard_open_pdf_bytes_printer:
// as make_pdf_bytes_printer (destination.hpp); or null with a one-line reason in error.
using OpenPdfBytesPrinterEntry = Printer*(const char* version, std::shared_ptr<std::string> bytes,
                                          PageLookSource look, std::string& error);
inline constexpr const char* open_pdf_bytes_printer_entry = "kudocard_open_pdf_bytes_printer";

// The CUPS module's entry point for printing, kudocard_open_cups_printer: the destination named name,
// the default one for null, a copy's job named by look's title (none: a name of its own); or
// null with a one-line reason in error. version as in same_version (module.hpp).
using OpenCupsPrinterEntry = Printer*(const char* version, const char* name, PageLookSource look,
                                      std::string& error);
inline constexpr const char* open_cups_printer_entry = "kudocard_open_cups_printer";

// The CUPS module's entry point for a look-up without a job, kudocard_find_cups_destination:
// the destination named name (the default one for null) as find_cups_destination says it,
// into found. version as in same_version (module.hpp); a different one is said in found.why.
using FindCupsDestinationEntry = void(const char* version, const char* name,
                                      const StopAsked& stop_asked, CupsDestinationCheck& found);
inline constexpr const char* find_cups_destination_entry = "kudocard_find_cups_destination";

}  // namespace kudocard
