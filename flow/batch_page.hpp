// A batch row's page: drawn by the print command itself on a console whose device shows
// nothing and keeps the copy the console hands the printer, so that it is the page F prints
// for the same design, byte for byte.
#pragma once

#include <memory>
#include <optional>

#include "console/console.hpp"
#include "design/certificate_design.hpp"

namespace kudocard {

// A device that shows nothing and keeps the copy the console hands the printer.
class PageDevice final : public Device {
public:
    void present(const Display&) override {}
    std::optional<KeyEvent> wait_event(Instant) override { return KeyEvent::input_ended(); }
    Instant now() override { return Clock::now(); }
    void beep() override {}
    std::unique_ptr<PrintJob> start_print(const ScreenCopy& rows) override;
    void restore() override {}

    ScreenCopy copy;
};

// The print command on a console of its own, in the menu's display as F finds it.
class PageDrawer {
public:
    PageDrawer();
    const ScreenCopy& page(const CertificateDesign& design);

private:
    PageDevice device_;
    Console console_{device_};
};

}  // namespace kudocard
