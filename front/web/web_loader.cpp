// The executable's side of the web module: it loads the module and serves there.
#include "front/web/web_server.hpp"
#include "system/module.hpp"

namespace kudocard {

ServeOutcome serve(const ServeSettings& settings, Printer* printer, PageLookSource look) {
    ServeEntry* entry = nullptr;
    try {
        entry = module_entry<ServeEntry>("web", serve_entry);
    } catch (const ModuleUnavailable& missing) {
        throw DeviceUnavailable(std::string("serving needs the kudocard web module: ") +
                                missing.what());
    }
    ServeOutcome outcome;
    std::string error;
    if (!entry(KUDOCARD_VERSION, settings, printer, std::move(look), outcome, error))
        throw DeviceUnavailable(error);
    return outcome;
}

}  // namespace kudocard
