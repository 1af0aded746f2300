// The executable's side of the window module: it loads the module and opens the window there.
#include <algorithm>
#include <chrono>

#include "system/end_signals.hpp"
#include "system/module.hpp"
#include "front/window/window_device.hpp"

namespace kudocard {
namespace {

// The window as the program sees it: the module's window, ended by the ending signals as
// the terminal is (end_signals.hpp). The module watches the signals' descriptor, so that a
// wait ends the moment a signal comes and never wakes before for nothing.
class SignalledWindow final : public Device {
public:
    SignalledWindow(OpenWindowEntry* open, Printer& printer) : printer_(printer) {
        std::string error;
        window_.reset(open(KUDOCARD_VERSION, printer, end_signal_fd(), error));
        if (!window_) throw DeviceUnavailable(error);
    }

    void present(const Display& display) override { window_->present(display); }
    std::optional<KeyEvent> wait_event(Instant deadline) override {
        if (end_signal() != 0) return KeyEvent::input_ended();
        return window_->wait_event(deadline);
    }
    Instant now() override { return window_->now(); }
    void beep() override { window_->beep(); }
    std::unique_ptr<PrintJob> start_print(const ScreenCopy& rows) override {
        return window_->start_print(rows);
    }
    // Here, not in the module: the printer is the program's own.
    void prepare_print() override { printer_.prepare(); }
    void restore() override { window_->restore(); }

private:
    Printer& printer_;
    EndSignals signals_;  // before the window: its descriptor is the window's to watch
    std::unique_ptr<Device> window_;
};

}  // namespace

std::unique_ptr<Device> open_window_device(Printer& printer) {
    OpenWindowEntry* open = nullptr;
    try {
        open = module_entry<OpenWindowEntry>("window", open_window_entry);
    } catch (const ModuleUnavailable& missing) {
        throw DeviceUnavailable(std::string("the window needs the kudocard window module: ") +
                                missing.what());
    }
    return std::make_unique<SignalledWindow>(open, printer);
}

}  // namespace kudocard
