// The entry point: reads the options, picks the devices and wires them to the one Console
// and the one CertificateDesign, then runs the introduction and the main menu.
#include <getopt.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "console/console.hpp"
#include "design/certificate_design.hpp"
#include "flow/batch.hpp"
#include "flow/introduction.hpp"
#include "flow/main_menu.hpp"
#include "system/end_signals.hpp"
#include "output/certificate_commands.hpp"
#include "print/printer.hpp"
#include "front/terminal/terminal_device.hpp"
#include "front/web/web_server.hpp"
#include "front/window/window_device.hpp"

namespace {

constexpr int usage_status = 2;  // bad options, or no device to run on

constexpr const char* usage_text =
    "Usage: kudocard [OPTION]...\n"
    "Make and print an award certificate: who receives it, who presents it, why, and a\n"
    "border pattern; look at it, print it.\n"
    "\n"
    "  --terminal         run in this terminal (it needs at least 80 x 24)\n"
    "  --window           run in a window of its own\n"
    "  --printer DEST     print to DEST: a CUPS destination (QUEUE or QUEUE/INSTANCE), or a\n"
    "                     path: a name that starts with /, ./, ../ or ~/, or ends in .txt,\n"
    "                     .pdf or .png; a .pdf or .png file is replaced by a PDF or a picture\n"
    "                     of the page, any other path (e.g. /dev/usb/lp0) has the page appended\n"
    "  --batch FILE       no screen: print a certificate for every row of FILE, a CSV file\n"
    "                     (- for standard input) whose first line names the columns\n"
    "                     recipient, presenter, reason and, if wanted, border\n"
    "  --dry-run          with --batch: check FILE and say what would be printed, print nothing\n"
    "  --serve [ADDRESS:]PORT\n"
    "                     serve the program to browsers: each tab that opens the URL it\n"
    "                     prints is a session of its own (default 127.0.0.1:8080)\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "With neither --terminal nor --window, KUDOCARD runs in the terminal when standard input\n"
    "and output are one, and in a window otherwise. Without --printer, the environment\n"
    "variable KUDOCARD_PRINTER names the destination; without either, the CUPS default\n"
    "destination is used.\n"
    "\n"
    "With --batch, the whole file is checked before anything is printed; each problem is\n"
    "reported as FILE:LINE: what is wrong. A border is a letter A-F (the border panel's\n"
    "patterns) or the pattern itself; fields are taken as they stand, in UTF-8. A CUPS\n"
    "destination gets one job of all the pages, a .pdf one PDF of them, a .png one picture\n"
    "per row (NAME-001.png ...), any other path the pages one after another.\n"
    "\n"
    "With --serve, F without --printer or KUDOCARD_PRINTER offers the tab the page as a PDF.\n"
    "Limits of --serve, each with its default:\n"
    "  --max-sessions N        sessions at once (8)\n"
    "  --idle-time SECONDS     a session without a key for this long ends (600)\n"
    "  --header-size BYTES     largest request header (8192)\n"
    "  --header-time SECONDS   time to send a request header (10)\n"
    "  --message-size BYTES    largest message from a page (512)\n"
    "  --key-queue N           keys waiting in a session (256)\n"
    "  --allow-host NAME       a host name the server answers to, besides IP addresses\n"
    "                          and localhost (for a reverse proxy); may be repeated\n"
    "\n"
    "Exit status: 0 when the program ends (Q at the menu or the border panel, Ctrl-C);\n"
    "2 for a bad option or when there is no terminal or window to run in, or no address to\n"
    "serve at.\n"
    "With --batch: 0 when every certificate was printed, 1 when the printing failed (the\n"
    "message says which rows went out), 2 for a bad option or a bad file.\n"
    "Ended by a signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT, or any other that ends a process),\n"
    "in the terminal or the window, it gives the screen back first, then ends as killed by\n"
    "it (128 + its number).\n"
    "\n"
    "Printing never holds the program: after half a second the bottom row says where the\n"
    "page is going, and Esc cancels; a destination silent for 30 s is given up.\n";

enum class Front { choose, terminal, window, serve };

struct Options {
    Front front = Front::choose;
    std::optional<std::string> printer;
    std::optional<std::string> batch;  // the list of designs
    bool dry_run = false;
    kudocard::ServeSettings serve;
    bool serve_limits_given = false;  // a limit of --serve, which needs --serve
};

// One line on stderr, the hint, and the status for bad options.
int refuse(const std::string& message) {
    std::fprintf(stderr, "kudocard: %s\nTry 'kudocard --help'.\n", message.c_str());
    return usage_status;
}

// A whole number from min to max, or nullopt.
std::optional<long> number_in(const char* text, long min, long max) {
    long value = 0;
    const std::string_view s(text ? text : "");
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || error != std::errc{} || end != s.data() + s.size() || value < min ||
        value > max)
        return std::nullopt;
    return value;
}

// Parses the command line; a status to exit with when the program should not run.
std::optional<int> parse_options(int argc, char** argv, Options& options) {
    enum : int {
        terminal = 1000,
        window,
        serve,
        printer,
        batch,
        dry_run,
        help,
        version,
        max_sessions,
        idle_time,
        header_size,
        header_time,
        message_size,
        key_queue,
        allow_host,
    };
    static const option long_options[] = {
        {"terminal", no_argument, nullptr, terminal},
        {"window", no_argument, nullptr, window},
        {"serve", optional_argument, nullptr, serve},
        {"max-sessions", required_argument, nullptr, max_sessions},
        {"idle-time", required_argument, nullptr, idle_time},
        {"header-size", required_argument, nullptr, header_size},
        {"header-time", required_argument, nullptr, header_time},
        {"message-size", required_argument, nullptr, message_size},
        {"key-queue", required_argument, nullptr, key_queue},
        {"allow-host", required_argument, nullptr, allow_host},
        {"printer", required_argument, nullptr, printer},
        {"batch", required_argument, nullptr, batch},
        {"dry-run", no_argument, nullptr, dry_run},
        {"help", no_argument, nullptr, help},
        {"version", no_argument, nullptr, version},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;  // the messages are ours
    for (;;) {
        const int index = optind;
        const int choice = getopt_long(argc, argv, ":", long_options, nullptr);
        if (choice == -1) break;
        const std::string given = index < argc ? argv[index] : "";
        switch (choice) {
        case terminal:
        case window:
        case serve: {
            const Front front = choice == terminal ? Front::terminal
                                : choice == window ? Front::window
                                                   : Front::serve;
            if (options.front != Front::choose && options.front != front)
                return refuse(options.front == Front::serve || front == Front::serve
                                  ? "--serve cannot be used with --terminal or --window"
                                  : "--terminal and --window cannot be used together");
            options.front = front;
            if (front != Front::serve) break;
            // --serve ADDRESS as well as --serve=ADDRESS.
            const char* where = optarg;
            if (!where && optind < argc && argv[optind][0] != '-') where = argv[optind++];
            if (where &&
                !kudocard::parse_listen_address(where, options.serve.address, options.serve.port))
                return refuse(std::string("cannot serve at '") + where +
                              "': give [ADDRESS:]PORT with an IP address, e.g. 127.0.0.1:8080");
            break;
        }
        case max_sessions:
        case idle_time:
        case header_size:
        case header_time:
        case message_size:
        case key_queue: {
            struct Limit {
                int option;
                long min, max;
            };
            constexpr Limit limits[] = {{max_sessions, 1, 1000},      {idle_time, 1, 86400 * 7},
                                        {header_size, 1024, 1 << 20}, {header_time, 1, 3600},
                                        {message_size, 64, 1 << 16},  {key_queue, 1, 1 << 16}};
            const Limit* limit = nullptr;
            for (const Limit& l : limits)
                if (l.option == choice) limit = &l;
            const auto value = number_in(optarg, limit->min, limit->max);
            if (!value)
                return refuse("option '" + given + "' needs a whole number from " +
                              std::to_string(limit->min) + " to " + std::to_string(limit->max));
            kudocard::ServeSettings& s = options.serve;
            switch (choice) {
            case max_sessions: s.max_sessions = static_cast<int>(*value); break;
            case idle_time: s.idle_time = std::chrono::seconds(*value); break;
            case header_size: s.header_size = static_cast<std::size_t>(*value); break;
            case header_time: s.header_time = std::chrono::seconds(*value); break;
            case message_size: s.message_size = static_cast<std::size_t>(*value); break;
            default: s.key_queue = static_cast<std::size_t>(*value); break;
            }
            options.serve_limits_given = true;
            break;
        }
        case allow_host:
            if (optarg == nullptr || *optarg == '\0' ||
                std::string_view(optarg).find_first_of(":/ ") != std::string_view::npos)
                return refuse("option '--allow-host' needs a host name without a port");
            options.serve.allowed_hosts.emplace_back(optarg);
            options.serve_limits_given = true;
            break;
        case printer:
            if (optarg == nullptr || *optarg == '\0')
                return refuse("option '--printer' needs a destination");
            options.printer = optarg;
            break;
        case batch:
            if (optarg == nullptr || *optarg == '\0')
                return refuse("option '--batch' needs a file (- for standard input)");
            options.batch = optarg;
            break;
        case dry_run: options.dry_run = true; break;
        case help: std::fputs(usage_text, stdout); return 0;
        case version:
            std::printf("kudocard %s\n", KUDOCARD_VERSION);
            std::puts("Free software under the MIT licence: no warranty; see LICENSE.");
            return 0;
        case ':': return refuse("option '" + given + "' needs a value");
        default:
            if (optopt != 0)
                return refuse(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
            return refuse("unknown option '" + given + "'");
        }
    }
    if (optind < argc) return refuse(std::string("unexpected argument '") + argv[optind] + "'");
    if (options.batch && options.front != Front::choose)
        return refuse("--batch runs without a screen: not with --terminal, --window or --serve");
    if (options.dry_run && !options.batch) return refuse("--dry-run goes with --batch FILE");
    if (options.serve_limits_given && options.front != Front::serve)
        return refuse("the limits of --serve need --serve");
    if (!options.printer) {
        if (const char* setting = std::getenv("KUDOCARD_PRINTER"); setting && *setting)
            options.printer = setting;
    }
    return std::nullopt;
}

// The device to run on, or a message to refuse with.
std::unique_ptr<kudocard::Device> open_device(Front front, kudocard::Printer& printer) {
    const bool terminal_here = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
    if (front == Front::choose) front = terminal_here ? Front::terminal : Front::window;
    if (front == Front::terminal && !::isatty(STDOUT_FILENO))
        throw kudocard::DeviceUnavailable(
            "standard output is not a terminal; --terminal needs one (run it without "
            "redirecting its output)");
    if (front == Front::terminal) return kudocard::open_terminal_device(printer);
    return kudocard::open_window_device(printer);
}

int run_batch(const Options& options, kudocard::Printer& printer) {
    kudocard::BatchRequest request;
    request.list = *options.batch;
    request.destination = options.printer ? *options.printer : "the CUPS default destination";
    if (options.printer &&
        kudocard::destination_kind(*options.printer) == kudocard::DestinationKind::text)
        request.appended = kudocard::destination_path(*options.printer);
    request.dry_run = options.dry_run;
    return kudocard::run_batch(request, printer, stderr);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (std::optional<int> status = parse_options(argc, argv, options)) return *status;

    // The one design of the run (of each session, in a session's process); the printer reads
    // its title and colours at each print.
    kudocard::CertificateDesign design;
    const kudocard::PageLookSource look = [&design] {
        return kudocard::PageLook{kudocard::certificate_title(design), kudocard::page_foreground,
                                  kudocard::page_background};
    };
    std::unique_ptr<kudocard::Printer> printer;
    // A browser session without a printer named offers its tab the page instead.
    if (options.front != Front::serve || options.printer)
        printer = kudocard::make_printer(options.printer, look);
    if (options.batch) return run_batch(options, *printer);
    std::unique_ptr<kudocard::Device> device;
    try {
        if (options.front == Front::serve) {
            options.serve.token = kudocard::make_token();
            kudocard::ServeOutcome served = kudocard::serve(options.serve, printer.get(), look);
            if (!served.session) {  // the server has ended, by a signal, its sessions with it
                std::signal(served.end_signal, SIG_DFL);
                std::raise(served.end_signal);
                return 0;
            }
            device = std::move(served.session);  // a session's process: the program runs on
        } else {
            device = open_device(options.front, *printer);
        }
    } catch (const kudocard::DeviceUnavailable& error) {
        std::fprintf(stderr, "kudocard: %s\n", error.what());
        return usage_status;
    }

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

    if (!failure.empty()) std::fprintf(stderr, "kudocard: internal error: %s\n", failure.c_str());
    // Ended by a signal: end as killed by it, now that the terminal is back as it was.
    if (const int signal_number = kudocard::end_signal(); signal_number != 0) {
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
    }
    return status;
}
