// The web module's entry point: the server runs here, and each session process leaves it with
// its tab's device.
#include <csignal>
#include <exception>
#include <optional>
#include <type_traits>

#include "front/web/server_process.hpp"
#include "front/web/web_server.hpp"
#include "front/web/web_session.hpp"
#include "system/module.hpp"

// Failures come back as false with error filled, since standard exceptions are caught here rather
// than passed to the loader.
extern "C" [[gnu::visibility("default")]] bool kudocard_serve(
    const char* version, const kudocard::ServeSettings& settings, kudocard::Printer* printer,
    kudocard::PageLookSource look, kudocard::ServeOutcome& outcome, std::string& error) {
    if (!kudocard::same_version(version, "web", error)) return false;
    try {
        // A write to a connection the browser has closed then fails with EPIPE instead of killing
        // the process. Forked processes inherit this setting.
        std::signal(SIGPIPE, SIG_IGN);
        std::optional<kudocard::SessionStart> start;
        outcome.end_signal = kudocard::run_server(settings, start);
        // start is set only in a forked session process; in the server itself outcome.session
        // stays untouched.
        if (start)
            outcome.session =
                kudocard::open_web_session(std::move(*start), settings, printer, std::move(look));
        return true;
    } catch (const std::exception& failure) {
        error = failure.what();
        return false;
    }
}
static_assert(std::is_same_v<decltype(kudocard_serve), kudocard::ServeEntry>);
