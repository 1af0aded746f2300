// The executable's side of the window module: it loads the module and opens the window there.
#include "module.hpp"
#include "window_device.hpp"

namespace kudocard {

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
    return device;
}

}  // namespace kudocard
