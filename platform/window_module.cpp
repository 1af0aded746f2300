// The executable's side of the window module: it loads the module and opens the window there.
#include <algorithm>
#include <chrono>

#include "end_signals.hpp"
#include "module.hpp"
#include "window_device.hpp"

namespace kudocard {
namespace {

// The window as the program sees it: the module's window, ended by the ending signals as
// the terminal is (end_signals.hpp). SDL's wait cannot watch the signals' descriptor, so the
// window's waits are cut into slices short enough for a signal to end the program at once.
class SignalledWindow final : public Device {
public:
    explicit SignalledWindow(std::unique_ptr<Device> window) : window_(std::move(window)) {}

    void present(const Display& display) override { window_->present(display); }
    std::optional<KeyEvent> wait_event(Instant deadline) override {
        for (;;) {
            if (end_signal() != 0) return KeyEvent::input_ended();
            const Instant slice_end = std::min(deadline, Clock::now() + signal_slice);
            std::optional<KeyEvent> event = window_->wait_event(slice_end);
            if (event || slice_end == deadline) return event;
        }
    }
    Instant now() override { return window_->now(); }
    void beep() override { window_->beep(); }
    std::unique_ptr<PrintJob> start_print(const ScreenCopy& rows) override {
        return window_->start_print(rows);
    }
    void restore() override { window_->restore(); }

private:
    static constexpr Clock::duration signal_slice = std::chrono::milliseconds(100);

    EndSignals signals_;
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
    std::string error;
    std::unique_ptr<Device> device(open(KUDOCARD_VERSION, printer, error));
    if (!device) throw DeviceUnavailable(error);
    return std::make_unique<SignalledWindow>(std::move(device));
}

}  // namespace kudocard
