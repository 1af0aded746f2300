/*
 * Draws a certificate with the print command and catches the rows in start_print. page returns a
 * reference to that copy, which a later print overwrites.
 */
#include "flow/batch_page.hpp"

#include "output/certificate_commands.hpp"

namespace kudocard {

std::unique_ptr<PrintJob> PageDevice::start_print(const ScreenCopy& rows) {
    copy = rows;
    return std::make_unique<EndedPrintJob>(PrintResult{});
}

PageDrawer::PageDrawer() {
    console_.set_mode(ScreenMode::graphics320);
    console_.set_graphics_colours(blue, 1);
}

const ScreenCopy& PageDrawer::page(const CertificateDesign& design) {
    print_certificate(console_, design);
    return device_.copy;
}

}  // namespace kudocard
