// Where a session's prints go: the server's destination (a file of the session's own where
// the server's would be shared), or the tab, offered the page as a PDF made in memory. Each
// print's result is told to the server and the tab, and logged.
#pragma once

#include <memory>
#include <string>

#include "console/device.hpp"
#include "front/web/session_outbox.hpp"
#include "front/web/web_protocol.hpp"
#include "print/printer.hpp"

namespace kudocard::web {

class SessionPrints {
public:
    // printer is the server's destination, or nullptr to offer the tab the page.
    SessionPrints(const ServeSettings& settings, int number, const std::string& peer,
                  Printer* printer, PageLookSource look, Outbox& outbox);

    // The session's own file, where the server's destination is one a print replaces, and
    // the owner the queue tells this session's jobs by; request is the tab's upgrade request.
    void open(const std::string& request);
    void prepare() {
        if (printer_) printer_->prepare();
    }
    // The page printed or offered; control is the server's channel (-1 for none), told of
    // the result.
    std::unique_ptr<PrintJob> start(const ScreenCopy& rows, bool tab_open, int control);

private:
    void offer_page(const ScreenCopy& rows);

    const ServeSettings& settings_;
    int number_;
    std::string peer_;
    Printer* printer_;
    PageLookSource look_;  // for the page offered as a PDF
    Outbox& outbox_;
    std::unique_ptr<Printer> own_printer_;  // this session's file, where the server's is shared
    std::string own_file_;                  // its name
    // The page offered to the tab, made in memory.
    std::shared_ptr<std::string> pdf_bytes_ = std::make_shared<std::string>();
    std::unique_ptr<Printer> pdf_maker_;
};

}  // namespace kudocard::web
