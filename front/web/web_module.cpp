// The web module's entry point: the server runs here, and each session process leaves it with
// its tab's device.
#include <csignal>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#include "front/web/server_log.hpp"
#include "front/web/server_process.hpp"
#include "front/web/web_server.hpp"
#include "front/web/web_session.hpp"
#include "system/module.hpp"

extern "C" [[gnu::visibility("default")]] bool kudocard_serve(
    const char* version, const kudocard::ServeSettings& settings, kudocard::Printer* printer,
    kudocard::PageLookSource look, kudocard::ServeOutcome& outcome, std::string& error) {
    if (!kudocard::same_version(version, "web", error)) return false;
    try {
        std::signal(SIGPIPE, SIG_IGN);
        std::optional<kudocard::SessionStart> start;
        outcome.end_signal = kudocard::run_server(settings, start);
        if (!start) return true;
        // A session that cannot start ends with a line of its own, as every session does.
        const int number = start->number;
        const std::string peer = start->peer;
        try {
            outcome.session =
                kudocard::open_web_session(std::move(*start), settings, printer, std::move(look));
        } catch (const std::exception& failure) {
            kudocard::write_log({"session_ended", number, peer,
                                 std::string("it could not start: ") + failure.what(), 0},
                                settings.json_log);
            outcome.status = 1;
        }
        return true;
    } catch (const std::exception& failure) {
        error = failure.what();
        return false;
    }
}
static_assert(std::is_same_v<decltype(kudocard_serve), kudocard::ServeEntry>);
