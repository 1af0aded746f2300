// The entry point: reads the options, picks the devices and wires them to the one Console
// and the one CertificateDesign, then runs the introduction and the main menu.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <ctime>

#include "console/console.hpp"
#include "console/cp437.hpp"
#include "design/certificate_design.hpp"
#include "design/row_names.hpp"
#include "flow/batch.hpp"
#include "flow/introduction.hpp"
#include "flow/main_menu.hpp"
#include "flow/options.hpp"
#include "system/end_signals.hpp"
#include "output/certificate_commands.hpp"
#include "print/destination.hpp"
#include "print/pages_job.hpp"
#include "print/printer.hpp"
#include "front/terminal/terminal_device.hpp"
#include "front/web/server_log.hpp"
#include "front/web/token_file.hpp"
#include "front/web/web_server.hpp"
#include "front/window/window_device.hpp"

namespace {

using kudocard::Front;
using kudocard::Options;
using kudocard::refuse;
using kudocard::usage_status;

// The device to run on, or a message to refuse with.
std::unique_ptr<kudocard::Device> open_device(Front front, kudocard::Printer& printer) {
    const bool terminal_here = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
    if (front == Front::choose) front = terminal_here ? Front::terminal : Front::window;
    // Reached with a redirected output only when --terminal was given, as the choice above has
    // just tested it. Standard input is not tested here. The exception is caught in start_front,
    // which prints it and ends with usage_status.
    if (front == Front::terminal && !::isatty(STDOUT_FILENO))
        throw kudocard::DeviceUnavailable(
            "standard output is not a terminal; --terminal needs one (run it without "
            "redirecting its output)");
    if (front == Front::terminal) return kudocard::open_terminal_device(printer);
    return kudocard::open_window_device(printer);
}

// The batch's outlet: what the destination names, as the batch's messages and checks
// tell the kinds apart.
kudocard::BatchOutlet batch_outlet(const std::optional<std::string>& printer) {
    switch (printer ? kudocard::destination_kind(*printer) : kudocard::DestinationKind::cups) {
    case kudocard::DestinationKind::cups: return kudocard::BatchOutlet::queue;
    case kudocard::DestinationKind::text: return kudocard::BatchOutlet::text;
    case kudocard::DestinationKind::pdf: return kudocard::BatchOutlet::pdf;
    case kudocard::DestinationKind::picture: return kudocard::BatchOutlet::pictures;
    }
    return kudocard::BatchOutlet::queue;
}

// Every printer of the batch, made here as every other run's is.
kudocard::BatchPrinters batch_printers(const std::optional<std::string>& printer,
                                       bool pdf_archive) {
    const kudocard::DestinationKind kind =
        printer ? kudocard::destination_kind(*printer) : kudocard::DestinationKind::cups;
    kudocard::BatchPrinters made;
    made.job = [printer, pdf_archive](const std::optional<std::string>& queue,
                                      kudocard::PageLookSource look) {
        if (queue) return kudocard::make_cups_printer(queue);
        return kudocard::make_printer(printer, [look = std::move(look), pdf_archive] {
            kudocard::PageLook made_look = look();
            made_look.pdf_archive = pdf_archive;
            return made_look;
        });
    };
    made.row = [kind, pdf_archive](const std::string& path, kudocard::PageLook look) {
        look.pdf_archive = pdf_archive;
        return kudocard::make_row_printer(kind, path, look);
    };
    made.missing = [kind] { return kudocard::missing_module(kind); };
    made.picture = [path = printer ? kudocard::destination_path(*printer) : ""](long n, long of) {
        return kudocard::numbered_picture_path(path, n, of);
    };
    made.find_queue = [printer](const kudocard::StopAsked& stop_asked) {
        const kudocard::CupsDestinationCheck found =
            kudocard::find_cups_destination(printer, stop_asked);
        return kudocard::QueueFound{found.name, found.why, found.refusing};
    };
    return made;
}

int run_batch_command(const Options& options) {
    kudocard::BatchRequest request = options.batch_settings;
    request.list = *options.batch;
    request.printer = options.printer;
    request.outlet = batch_outlet(options.printer);
    if (options.printer) request.path = kudocard::destination_path(*options.printer);
    if (const std::string problem = kudocard::batch_request_problem(request); !problem.empty())
        return refuse(problem);
    request.destination = options.printer ? *options.printer : "the CUPS default destination";
    request.dry_run = options.dry_run;
    return kudocard::run_batch(request, batch_printers(options.printer, options.pdf_archive),
                               stderr);
}

// A print's local time as {time} gives it: 20270104-114803.
std::string print_time() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return stamp;
}

// The printer of a run with a screen: a file of its own for each copy where the destination
// holds placeholders, filled in from the design as it stands at the print; else the one the
// destination names. nullptr, with why, when the destination's placeholders are refused.
std::unique_ptr<kudocard::Printer> screen_printer(const Options& options,
                                                  const kudocard::CertificateDesign& design,
                                                  const kudocard::PageLookSource& look,
                                                  std::string& why) {
    const kudocard::NameUse use =
        options.front == Front::serve ? kudocard::NameUse::served : kudocard::NameUse::screen;
    const kudocard::TemplateReading reading =
        kudocard::read_name_template(options.printer.value_or(""), use);
    if (!reading.error.empty()) {
        why = "--printer " + *options.printer + ": " + reading.error;
        return nullptr;
    }
    if (!reading.name_template) return kudocard::make_printer(options.printer, look);
    const kudocard::DestinationKind kind = kudocard::destination_kind(*options.printer);
    if (kind == kudocard::DestinationKind::cups) {
        why = "--printer " + *options.printer +
              ": a file for each print needs a path (ending in .pdf, .png or .txt, or starting "
              "with ./ or /), not a CUPS destination";
        return nullptr;
    }
    return kudocard::make_named_file_printer(
        kind,
        [&design, name_template = *reading.name_template](const std::string& owner) {
            const std::string recipient = kudocard::cp437_to_utf8(design.recipient),
                              presenter = kudocard::cp437_to_utf8(design.presenter),
                              reason = kudocard::cp437_to_utf8(design.reason),
                              border = kudocard::cp437_to_utf8(design.border_pattern),
                              time = print_time();
            return kudocard::row_path(
                name_template, {0, 0, recipient, presenter, reason, border, time, owner}, false);
        },
        look);
}

// The device a run with a screen runs on, or the status to end with when there is none.
struct Started {
    // Null when the program should end with status. main tests this and not the status, which is 0
    // after a server has ended as well as when a session starts.
    std::unique_ptr<kudocard::Device> device;
    int status = 0;
};

// --serve: the server runs until it ends (then so does the program, as killed by the signal
// that ended it), and each browser session goes on in a process of its own with its device.
Started serve_sessions(Options& options, kudocard::Printer* printer,
                       const kudocard::PageLookSource& look) {
    options.serve.token = kudocard::make_token();
    if (options.token_file) {
        std::string error;
        if (!kudocard::read_token_file(*options.token_file, options.serve.token, error)) {
            kudocard::write_log_message("error", error, options.serve.json_log);
            return {nullptr, usage_status};
        }
        options.serve.token_file = *options.token_file;
    }
    options.serve.printer = options.printer.value_or("");
    kudocard::ServeOutcome served = kudocard::serve(options.serve, printer, look);
    if (!served.session) {  // the server has ended, by a signal, its sessions with it
        if (served.end_signal != 0) kudocard::end_as_killed_by(served.end_signal);
        return {nullptr, served.status};
    }
    return {std::move(served.session), 0};  // a session's process: the program runs on
}

Started start_front(Options& options, kudocard::Printer* printer,
                    const kudocard::PageLookSource& look) {
    try {
        if (options.front == Front::serve) return serve_sessions(options, printer, look);
        return {open_device(options.front, *printer), 0};
    } catch (const kudocard::DeviceUnavailable& error) {
        kudocard::write_log_message("error", error.what(),
                                    options.front == Front::serve && options.serve.json_log);
        return {nullptr, usage_status};
    }
}

// The introduction and the main menu until the program ends; its exit status.
// json_log: a browser session's, whose lines are JSON objects.
int run_screens(std::unique_ptr<kudocard::Device> device, kudocard::CertificateDesign& design,
                bool json_log) {
    int status = 0;
    std::string failure;
    try {
        kudocard::Console console(*device);
        kudocard::show_introduction(console);
        kudocard::run_main_menu(console, design);
        console.end_program();
    } catch (const kudocard::ProgramEnd& end) {
        status = end.status;
    } catch (const std::exception& error) {
        failure = error.what();
        status = 1;
    }
    device.reset();  // the terminal or the window given back before anything else is said

    if (!failure.empty())
        kudocard::write_log_message("error", "internal error: " + failure, json_log);
    // Ended by a signal: end as killed by it, now that the terminal is back as it was.
    if (const int signal_number = kudocard::end_signal(); signal_number != 0)
        kudocard::end_as_killed_by(signal_number);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (std::optional<int> status = kudocard::parse_options(argc, argv, options)) return *status;
    if (options.batch) return run_batch_command(options);

    // The one design of the run (of each session, in a session's process); the printer reads
    // its title and colours at each print.
    kudocard::CertificateDesign design;
    const kudocard::PageLookSource look = [&design, archive = options.pdf_archive] {
        kudocard::PageLook made{kudocard::certificate_title(design), kudocard::page_foreground,
                                kudocard::page_background, -1, archive};
        made.name = design.recipient;
        return made;
    };
    std::unique_ptr<kudocard::Printer> printer;
    // A browser session without a printer named offers its tab the page instead.
    if (options.front != Front::serve || options.printer) {
        std::string why;
        printer = screen_printer(options, design, look, why);
        if (!printer) return refuse(why);
    }
    Started started = start_front(options, printer.get(), look);
    if (!started.device) return started.status;
    return run_screens(std::move(started.device), design,
                       options.front == Front::serve && options.serve.json_log);
}
