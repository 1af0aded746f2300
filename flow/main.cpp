// The entry point: reads the options, picks the devices and wires them to the one Console
// and the one CertificateDesign, then runs the introduction and the main menu.
#include <getopt.h>
#include <unistd.h>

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
#include "platform/end_signals.hpp"
#include "output/certificate_commands.hpp"
#include "platform/printer.hpp"
#include "platform/terminal_device.hpp"
#include "platform/window_device.hpp"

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
    "Exit status: 0 when the program ends (Q at the menu or the border panel, Ctrl-C);\n"
    "2 for a bad option or when there is no terminal or window to run in.\n"
    "With --batch: 0 when every certificate was printed, 1 when the printing failed (the\n"
    "message says which rows went out), 2 for a bad option or a bad file.\n"
    "Ended by a signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT, or any other that ends a process),\n"
    "in the terminal or the window, it gives the screen back first, then ends as killed by\n"
    "it (128 + its number).\n"
    "\n"
    "Printing never holds the program: after half a second the bottom row says where the\n"
    "page is going, and Esc cancels; a destination silent for 30 s is given up.\n";

enum class Front { choose, terminal, window };

struct Options {
    Front front = Front::choose;
    std::optional<std::string> printer;
    std::optional<std::string> batch;  // the list of designs
    bool dry_run = false;
};

// One line on stderr, the hint, and the status for bad options.
int refuse(const std::string& message) {
    std::fprintf(stderr, "kudocard: %s\nTry 'kudocard --help'.\n", message.c_str());
    return usage_status;
}

// Parses the command line; a status to exit with when the program should not run.
std::optional<int> parse_options(int argc, char** argv, Options& options) {
    enum : int { terminal = 1000, window, printer, batch, dry_run, help, version };
    static const option long_options[] = {
        {"terminal", no_argument, nullptr, terminal},
        {"window", no_argument, nullptr, window},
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
        case window: {
            const Front front = choice == terminal ? Front::terminal : Front::window;
            if (options.front != Front::choose && options.front != front)
                return refuse("--terminal and --window cannot be used together");
            options.front = front;
            break;
        }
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
        case dry_run:
            options.dry_run = true;
            break;
        case help:
            std::fputs(usage_text, stdout);
            return 0;
        case version:
            std::printf("kudocard %s\n", KUDOCARD_VERSION);
            std::puts("Free software under the MIT licence: no warranty; see LICENSE.");
            return 0;
        case ':':
            return refuse("option '" + given + "' needs a value");
        default:
            if (optopt != 0) return refuse(std::string("unknown option '-") +
                                           static_cast<char>(optopt) + "'");
            return refuse("unknown option '" + given + "'");
        }
    }
    if (optind < argc) return refuse(std::string("unexpected argument '") + argv[optind] + "'");
    if (options.batch && options.front != Front::choose)
        return refuse("--batch runs without a screen: not with --terminal or --window");
    if (options.dry_run && !options.batch) return refuse("--dry-run goes with --batch FILE");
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
    if (options.printer && kudocard::destination_kind(*options.printer) ==
                               kudocard::DestinationKind::text)
        request.appended = kudocard::destination_path(*options.printer);
    request.dry_run = options.dry_run;
    return kudocard::run_batch(request, printer, stderr);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (std::optional<int> status = parse_options(argc, argv, options)) return *status;

    // The one design of the run; the printer reads its title and colours at each print.
    kudocard::CertificateDesign design;
    std::unique_ptr<kudocard::Printer> printer =
        kudocard::make_printer(options.printer, [&design] {
            return kudocard::PageLook{kudocard::certificate_title(design),
                                      kudocard::page_foreground, kudocard::page_background};
        });
    if (options.batch) return run_batch(options, *printer);
    std::unique_ptr<kudocard::Device> device;
    try {
        device = open_device(options.front, *printer);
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
