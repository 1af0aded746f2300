// The command line: a table of the options, each with what it sets and its lines of the help.
#include "flow/options.hpp"

#include <getopt.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "front/web/forwarded_client.hpp"

namespace kudocard {

// One line on stderr, the hint, and the status for bad options.
int refuse(const std::string& message) {
    std::fprintf(stderr, "kudocard: %s\nTry 'kudocard --help'.\n", message.c_str());
    // The status comes back as a plain int, so a setter that returns std::optional<int> can end
    // with "return refuse(...)". The int becomes a filled optional, and that is what stops
    // parse_options.
    return usage_status;
}

namespace {

// One option's value as given: optarg (null when none), and the word it came in for messages.
struct Given {
    const char* value;
    // Taken from argv as typed, so a value joined with = is part of it: --idle-time=0 appears
    // whole in the message, while "--idle-time 0" shows the name alone.
    std::string word;
    // argc and argv are here for choose_serve, which may have to take the next word itself.
    int argc;
    char** argv;
};

// What an option does to Options: nullopt to read on, or a status to exit with now.
using OptionSetter = std::optional<int> (*)(Options&, const Given&);

// The help lists the options in two groups, each with its own column for the help.
enum class Group { main, batch, serve_limits };

// One row serves three uses: parse_options builds getopt_long's table from it, calls its set when
// the option turns up, and usage_rows prints its help. A new option therefore needs a row here and
// nothing in the parsing loop.
struct OptionRow {
    const char* name;
    int argument;            // no_argument, required_argument or optional_argument
    const char* value_name;  // shown in the help after the name; null for none
    Group group;
    // A plain function pointer, so the lambdas in the table must capture nothing; what they need
    // comes in through Options and Given.
    OptionSetter set;
    const char* help;  // lines of the help, each ended by a newline
};

// A whole number from min to max, or nullopt.
std::optional<long> number_in(const char* text, long min, long max) {
    // A null value is read as empty text, and empty text is refused below rather than taken as 0.
    long value = 0;
    const std::string_view s(text ? text : "");
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars skips no blanks and takes no plus sign, so " 5" and "+5" are errors, as is a
    // number too large for long. It stops quietly at the first character that is no digit, so end
    // must be at the end of the text: "12x" yields 12 but is refused here.
    if (s.empty() || error != std::errc{} || end != s.data() + s.size() || value < min ||
        value > max)
        return std::nullopt;
    return value;
}

// --terminal, --window and --serve: one front end, named as often as wanted.
std::optional<int> choose_front(Options& options, Front front) {
    // Front::choose stands for no front named yet. Naming the same front twice passes; a second,
    // different one is refused, whichever came first, and the message depends on whether --serve
    // is one of the two.
    if (options.front != Front::choose && options.front != front)
        return refuse(options.front == Front::serve || front == Front::serve
                          ? "--serve cannot be used with --terminal or --window"
                          : "--terminal and --window cannot be used together");
    options.front = front;
    return std::nullopt;
}

// getopt_long hands over an optional value only when it is joined with =. For "--serve 8080" value
// is null and optind already points at "8080", so the word has to be picked up by hand.
std::optional<int> choose_serve(Options& options, const Given& given) {
    if (auto status = choose_front(options, Front::serve)) return status;
    // --serve ADDRESS as well as --serve=ADDRESS.
    const char* where = given.value;
    // Moving optind on keeps getopt_long from meeting the word again; otherwise it would end up as
    // an unexpected argument. A word that starts with - is left alone as the next option, so
    // "--serve --qr x.png" keeps the address and port already in options.serve.
    if (!where && optind < given.argc && given.argv[optind][0] != '-') where = given.argv[optind++];
    if (where && !parse_listen_address(where, options.serve.address, options.serve.port))
        return refuse(std::string("cannot serve at '") + where +
                      "': give [ADDRESS:]PORT with an IP address, e.g. 127.0.0.1:8080");
    return std::nullopt;
}

// A limit of --serve: a whole number from min to max, handed to set.
template <long min, long max, typename Set>
std::optional<int> serve_limit(Options& options, const Given& given, Set set) {
    // min and max are template arguments used both for the test and for the message, so the two
    // cannot drift apart. With 1 and 604800, "--idle-time 0" is answered with "needs a whole
    // number from 1 to 604800".
    const auto value = number_in(given.value, min, max);
    if (!value)
        return refuse("option '" + given.word + "' needs a whole number from " +
                      std::to_string(min) + " to " + std::to_string(max));
    set(options.serve, *value);
    // Only noted here. Whether --serve was given is asked in check_combinations, once every option
    // is read, so "--max-sessions 10 --serve" works as well as the other order.
    options.serve_limits_given = true;
    return std::nullopt;
}

// A text value that may not be empty; refused with what it needs.
std::optional<int> text_value(std::optional<std::string>& target, const Given& given,
                              const char* needs) {
    // An empty value such as --printer "" is refused here, so a filled target holds at least one
    // character. Given twice, the later value replaces the earlier.
    if (given.value == nullptr || *given.value == '\0') return refuse(needs);
    target = given.value;
    return std::nullopt;
}

// Declared ahead because the table's --help row calls it, while its own body needs the finished
// table.
void print_usage();

// An option of --batch: what set does to the batch's settings.
template <typename Set>
std::optional<int> batch_option(Options& options, const Given& given, Set set) {
    // The flag belongs to the whole group, since the settings alone would not tell an option that
    // was given from a default. check_combinations reads it to refuse these options without
    // --batch.
    options.batch_options_given = true;
    return set(options.batch_settings, given);
}

// --shard K/N: 1 <= K <= N.
std::optional<int> choose_shard(BatchRequest& request, const Given& given) {
    // The count is read first because it is the upper limit for the shard. "2/4" gives count 4,
    // then 2 within 1 to 4; "5/4" gives count 4 and no shard. The text is cut at the first slash,
    // so "1/2/3" leaves "2/3" as the count and is refused.
    const std::string_view text(given.value ? given.value : "");
    const std::size_t slash = text.find('/');
    // Without a slash, find returns npos, and npos + 1 wraps to 0: the whole text is read as the
    // count, without an exception. The missing slash is caught in the next statement, which then
    // leaves shard empty. The parts are copied to strings because number_in needs a text that ends
    // in a null character.
    const auto count = number_in(std::string(text.substr(slash + 1)).c_str(), 1, 1000000);
    const auto shard =
        slash == std::string_view::npos
            ? std::nullopt
            : number_in(std::string(text.substr(0, slash)).c_str(), 1, count.value_or(1));
    // A bad count is caught here too; the value_or(1) above only gives the shard some limit to be
    // read against and cannot make the pair pass.
    if (!count || !shard)
        return refuse("option '--shard' needs K/N with 1 <= K <= N, e.g. --shard 2/4");
    request.shard = *shard;
    request.shards = *count;
    return std::nullopt;
}

using std::chrono::seconds;

// The position of a row is its number for getopt_long (first_choice + position), so rows can be
// moved or added freely. Within a group, their order here is the order in the help.
constexpr OptionRow option_rows[] = {
    // name, argument, value name, help group, what it sets, help
    {"terminal", no_argument, nullptr, Group::main,
     [](Options& o, const Given&) { return choose_front(o, Front::terminal); },
     "run in this terminal (it needs at least 80 x 24)\n"},
    {"window", no_argument, nullptr, Group::main,
     [](Options& o, const Given&) { return choose_front(o, Front::window); },
     "run in a window of its own\n"},
    {"printer", required_argument, "DEST", Group::main,
     [](Options& o, const Given& g) {
         return text_value(o.printer, g, "option '--printer' needs a destination");
     },
     "print to DEST: a CUPS destination (QUEUE or QUEUE/INSTANCE), or a\n"
     "path: a name that starts with /, ./, ../ or ~/, or ends in .txt,\n"
     ".pdf or .png; a .pdf or .png file is replaced by a PDF or a picture\n"
     "of the page, any other path (e.g. /dev/usb/lp0) has the page appended\n"},
    {"batch", required_argument, "FILE", Group::main,
     [](Options& o, const Given& g) {
         // The single - for standard input passes as ordinary text; only an empty value is
         // refused.
         return text_value(o.batch, g, "option '--batch' needs a file (- for standard input)");
     },
     "no screen: print a certificate for every row of FILE, a CSV file\n"
     "(- for standard input) whose first line names the columns\n"
     "recipient, presenter, reason and, if wanted, border\n"},
    {"dry-run", no_argument, nullptr, Group::main,
     [](Options& o, const Given&) -> std::optional<int> {
         // The return type is written out because nullopt alone would give the lambda the type
         // nullopt_t, and it would no longer convert to OptionSetter. The flag does not set
         // batch_options_given: check_combinations has a message of its own for --dry-run.
         o.dry_run = true;
         return std::nullopt;
     },
     "with --batch: check FILE and the destination (CUPS is asked about a\n"
     "CUPS one) and say what would be printed and where; print nothing\n"},
    {"pdf-archive", no_argument, nullptr, Group::main,
     [](Options& o, const Given&) -> std::optional<int> {
         // Not tied to --batch: main passes it to the batch's printers and also to the page look
         // of a run with a screen.
         o.pdf_archive = true;
         return std::nullopt;
     },
     "make every PDF fit to archive (PDF/A-1b: its font, colour profile and\n"
     "metadata inside) and tagged, so that a screen reader reads each line's\n"
     "words and passes over the border art\n"},
    {"shard", required_argument, "K/N", Group::batch,
     [](Options& o, const Given& g) { return batch_option(o, g, choose_shard); },
     "print the K-th of N near-equal blocks of the rows (after\n"
     "checking them all), for N processes or machines sharing the list\n"},
    {"record", required_argument, "FILE.csv", Group::batch,
     [](Options& o, const Given& g) {
         // The inner lambda sees only the batch's settings. batch_option sets the group's flag
         // before calling it, so no row has to remember that.
         return batch_option(o, g, [](BatchRequest& r, const Given& v) -> std::optional<int> {
             if (v.value == nullptr || *v.value == '\0')
                 return refuse("option '--record' needs a file");
             r.record = v.value;
             return std::nullopt;
         });
     },
     "add a line to FILE.csv for each row as it goes out: line,\n"
     "row, recipient, destination, status (printed, skipped,\n"
     "failed), detail\n"},
    {"resume", no_argument, nullptr, Group::batch,
     [](Options& o, const Given& g) {
         return batch_option(o, g, [](BatchRequest& r, const Given&) -> std::optional<int> {
             // Whether the destination gives a file for each row is not asked here: the printer
             // may still come later on the command line, or from the environment after the last
             // option.
             r.resume = true;
             return std::nullopt;
         });
     },
     "with a file for each row: skip the rows whose file is there\n"},
    {"fold", no_argument, nullptr, Group::batch,
     [](Options& o, const Given& g) {
         return batch_option(o, g, [](BatchRequest& r, const Given&) -> std::optional<int> {
             r.fold = true;
             return std::nullopt;
         });
     },
     "print a letter the PC's code page lacks as its nearest (L for\n"
     "an L with a stroke, O with a diaeresis for one with a double\n"
     "acute), said for each row, rather than refuse the list\n"},
    {"keep-blanks", no_argument, nullptr, Group::batch,
     [](Options& o, const Given& g) {
         return batch_option(o, g, [](BatchRequest& r, const Given&) -> std::optional<int> {
             r.keep_blanks = true;
             return std::nullopt;
         });
     },
     "blanks in a field stay blanks in a file's name (else _)\n"},
    {"skip-unprintable", no_argument, nullptr, Group::batch,
     [](Options& o, const Given& g) {
         return batch_option(o, g, [](BatchRequest& r, const Given&) -> std::optional<int> {
             r.skip_unprintable = true;
             return std::nullopt;
         });
     },
     "rows with letters that have no form (with --fold: none even folded) are\n"
     "not printed but recorded as failed; every other row prints\n"},
    {"spool-size", required_argument, "MIB", Group::batch,
     [](Options& o, const Given& g) {
         return batch_option(o, g, [](BatchRequest& r, const Given& v) -> std::optional<int> {
             // 1 << 20 is 1048576, the same limit as in the message, which is written by hand:
             // change both together.
             const auto mib = number_in(v.value, 1, 1 << 20);
             if (!mib)
                 return refuse(
                     "option '--spool-size' needs a whole number of MiB from 1 to 1048576 (1 TiB)");
             // Widened before the multiplication, because the largest value, 1048576 MiB, is 2 to
             // the power 40 bytes and would not fit a 32-bit long. The default of 512 in the help
             // would be 536870912 bytes.
             r.spool_limit = static_cast<std::uint64_t>(*mib) * 1024 * 1024;
             return std::nullopt;
         });
     },
     "the most standard input's copy may take (512)\n"},
    {"serve", optional_argument, "[ADDRESS:]PORT", Group::main, choose_serve,
     "serve the program to browsers: each tab that opens the URL it\n"
     "prints is a session of its own (default 127.0.0.1:8080)\n"},
    {"help", no_argument, nullptr, Group::main,
     [](Options&, const Given&) -> std::optional<int> {
         // Status 0 ends the parsing at once, so later options are not looked at and no
         // combinations are checked: "--help --bogus" shows the help, while "--bogus --help" is
         // refused.
         print_usage();
         return 0;
     },
     "show this help and exit\n"},
    {"version", no_argument, nullptr, Group::main,
     [](Options&, const Given&) -> std::optional<int> {
         std::printf("kudocard %s\n", KUDOCARD_VERSION);
         std::puts("Free software under the MIT licence: no warranty; see LICENSE.");
         return 0;
     },
     "show the version and exit\n"},
    {"max-sessions", required_argument, "N", Group::serve_limits,
     [](Options& o, const Given& g) {
         // The upper limit also keeps the cast exact: 100000 fits an int. A wider range would have
         // to be checked against the type of the field.
         return serve_limit<1, 100000>(
             o, g, [](ServeSettings& s, long v) { s.max_sessions = static_cast<int>(v); });
     },
     "sessions at once (64)\n"},
    {"idle-time", required_argument, "SECONDS", Group::serve_limits,
     [](Options& o, const Given& g) {
         // 86400 * 7 is 604800 seconds, one week.
         return serve_limit<1, 86400 * 7>(
             o, g, [](ServeSettings& s, long v) { s.idle_time = seconds(v); });
     },
     "a session without a key for this long ends (600)\n"},
    {"resume-time", required_argument, "SECONDS", Group::serve_limits,
     [](Options& o, const Given& g) {
         // The one limit in this table that may be 0, which means no waiting at all, so its
         // minimum must not be raised to 1 like the others.
         return serve_limit<0, 86400>(o, g,
                                      [](ServeSettings& s, long v) { s.resume_time = seconds(v); });
     },
     "a session whose tab lost its connection waits this long\n"
     "for the tab to come back (120; 0: it ends at once)\n"},
    {"header-size", required_argument, "BYTES", Group::serve_limits,
     [](Options& o, const Given& g) {
         return serve_limit<1024, 1 << 20>(
             o, g, [](ServeSettings& s, long v) { s.header_size = static_cast<std::size_t>(v); });
     },
     "largest request header (8192)\n"},
    {"header-time", required_argument, "SECONDS", Group::serve_limits,
     [](Options& o, const Given& g) {
         return serve_limit<1, 3600>(o, g,
                                     [](ServeSettings& s, long v) { s.header_time = seconds(v); });
     },
     "time to send a request header (10)\n"},
    {"message-size", required_argument, "BYTES", Group::serve_limits,
     [](Options& o, const Given& g) {
         return serve_limit<64, 1 << 16>(
             o, g, [](ServeSettings& s, long v) { s.message_size = static_cast<std::size_t>(v); });
     },
     "largest message from a page (512)\n"},
    {"key-queue", required_argument, "N", Group::serve_limits,
     [](Options& o, const Given& g) {
         return serve_limit<1, 1 << 16>(
             o, g, [](ServeSettings& s, long v) { s.key_queue = static_cast<std::size_t>(v); });
     },
     "keys waiting in a session (256)\n"},
    {"allow-host", required_argument, "NAME", Group::serve_limits,
     [](Options& o, const Given& g) -> std::optional<int> {
         // A colon, a slash or a blank is refused, so a name with a port ("host:8080") or a whole
         // URL does not get in as a host name.
         if (g.value == nullptr || *g.value == '\0' ||
             std::string_view(g.value).find_first_of(":/ ") != std::string_view::npos)
             return refuse("option '--allow-host' needs a host name without a port");
         // Added to a list rather than replacing a value, so each repetition of the option counts.
         o.serve.allowed_hosts.emplace_back(g.value);
         o.serve_limits_given = true;
         return std::nullopt;
     },
     "a host name the server answers to, besides IP addresses\n"
     "and localhost (for a reverse proxy); may be repeated\n"},
    {"trusted-proxy", required_argument, "ADDRESS", Group::serve_limits,
     [](Options& o, const Given& g) -> std::optional<int> {
         // What canonical_address returns is stored, not the word as typed; an address it cannot
         // read gives no value and is refused.
         const std::optional<std::string> address =
             canonical_address(g.value != nullptr ? g.value : "");
         if (!address) return refuse("option '--trusted-proxy' needs an IP address");
         o.serve.trusted_proxies.push_back(*address);
         o.serve_limits_given = true;
         return std::nullopt;
     },
     "the address of a reverse proxy whose X-Forwarded-For is\n"
     "believed: the queue then shows each tab's client beside\n"
     "its session; may be repeated\n"},
    {"public-url", required_argument, "URL", Group::serve_limits,
     [](Options& o, const Given& g) -> std::optional<int> {
         const std::string_view url = g.value ? g.value : "";
         if (!(url.starts_with("http://") || url.starts_with("https://")) ||
             url.find_first_of(" #?") != std::string_view::npos)
             return refuse("option '--public-url' needs an http:// or https:// address");
         o.serve.public_url = url;
         o.serve_limits_given = true;
         return std::nullopt;
     },
     "the address the tablets open (a proxy's), printed\n"
     "in place of the server's own: every replica prints it\n"},
    {"qr", required_argument, "FILE.png", Group::serve_limits,
     [](Options& o, const Given& g) -> std::optional<int> {
         if (g.value == nullptr || *g.value == '\0')
             return refuse("option '--qr' needs a PNG file");
         o.serve.qr_file = g.value;
         o.serve_limits_given = true;
         return std::nullopt;
     },
     "writes the printed link as a QR code, a PNG picture\n"
     "to show on the board\n"},
    {"token-file", required_argument, "FILE", Group::serve_limits,
     [](Options& o, const Given& g) {
         // Set before the value is checked because text_value's result is returned directly. A
         // refusal ends the program anyway, so the early flag does no harm.
         o.serve_limits_given = true;
         // Only the name is kept. The file is read in main.cpp when the server starts, and its
         // token then replaces the freshly made one.
         return text_value(o.token_file, g, "option '--token-file' needs a file");
     },
     "the token, from a file only its owner may read: every\n"
     "replica with the file takes the same URL (a new token\n"
     "at each start)\n"},
    {"drain-time", required_argument, "SECONDS", Group::serve_limits,
     [](Options& o, const Given& g) {
         return serve_limit<1, 3600>(o, g,
                                     [](ServeSettings& s, long v) { s.drain_time = seconds(v); });
     },
     "from the first SIGTERM to the end of the sessions (25)\n"},
    {"max-pending", required_argument, "N", Group::serve_limits,
     [](Options& o, const Given& g) {
         return serve_limit<1, 100000>(
             o, g, [](ServeSettings& s, long v) { s.max_pending = static_cast<int>(v); });
     },
     "connections not yet sessions; the oldest go first (256)\n"},
    {"max-pending-per-address", required_argument, "N", Group::serve_limits,
     [](Options& o, const Given& g) {
         return serve_limit<1, 100000>(o, g, [](ServeSettings& s, long v) {
             s.max_pending_per_address = static_cast<int>(v);
         });
     },
     "of those, from one client address (32)\n"},
    {"offer-pdf", no_argument, nullptr, Group::serve_limits,
     [](Options& o, const Given&) -> std::optional<int> {
         o.serve.offer_pdf = true;
         o.serve_limits_given = true;
         return std::nullopt;
     },
     "with --printer, F offers the tab the PDF too (the\n"
     "pupil's own copy)\n"},
    {"metrics", required_argument, "[ADDRESS:]PORT", Group::serve_limits,
     [](Options& o, const Given& g) -> std::optional<int> {
         // Unlike --serve, this needs a value, so the word after it is taken by getopt_long
         // itself. An address that cannot be read is refused before the group's flag is set.
         if (!g.value ||
             !parse_listen_address(g.value, o.serve.metrics_address, o.serve.metrics_port))
             return refuse("option '--metrics' needs [ADDRESS:]PORT with an IP address");
         o.serve_limits_given = true;
         return std::nullopt;
     },
     "serve /metrics for Prometheus there (nowhere)\n"},
    {"log-format", required_argument, "text|json", Group::serve_limits,
     [](Options& o, const Given& g) -> std::optional<int> {
         // Only these two words pass, in small letters: "JSON" is refused.
         const std::string_view format = g.value ? g.value : "";
         if (format != "text" && format != "json")
             return refuse("option '--log-format' needs text or json");
         // This does not change refuse: a bad command line is reported as plain text even after
         // --log-format json.
         o.serve.json_log = format == "json";
         o.serve_limits_given = true;
         return std::nullopt;
     },
     "the log lines on stderr: text, or a JSON object each (text)\n"},
};

constexpr const char* usage_head =
    "Usage: kudocard [OPTION]...\n"
    "Make and print an award certificate: who receives it, who presents it, why, and a\n"
    "border pattern; look at it, print it.\n"
    "\n";

// Ends with the heading of the batch options, so print_usage must put that group directly after
// it. The KUDOCARD_PRINTER rule told here is carried out at the end of parse_options.
constexpr const char* usage_middle =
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
    "per row (NAME-001.png ...), any other path the pages one after another. A path whose\n"
    "name holds placeholders gets a file for each row: out/{row}-{recipient}.pdf, with\n"
    "{row} (the row's number), {recipient}, {presenter}, {reason} and {border}, each made\n"
    "safe for a name (no /, no control character, no leading . or -, blanks as _); two rows\n"
    "that would write one file are a problem of the list.\n"
    "Options of --batch:\n";

// Ends with the heading for the limits of --serve, whose rows follow it directly.
constexpr const char* usage_serve =
    "\n"
    "With --serve, F without --printer or KUDOCARD_PRINTER offers the tab the page as a PDF.\n"
    "Limits of --serve, each with its default:\n";

// The 2 named here is the status refuse returns, usage_status; the text does not follow if that
// constant is changed.
constexpr const char* usage_tail =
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

// The rows of one group: "  --name VALUE", then the help in a column of its own (below, when
// the name reaches it).
std::string usage_rows(Group group, std::size_t column) {
    // With column 21, "  --window" is padded with blanks to 21 characters and its help follows on
    // the same line. "  --serve [ADDRESS:]PORT" is 24 characters long, so it gets a line of its
    // own and the help starts below it.
    std::string text;
    for (const OptionRow& row : option_rows) {
        if (row.group != group) continue;
        std::string left = std::string("  --") + row.name;
        if (row.value_name) left += std::string(" ") + row.value_name;
        const std::string_view help = row.help;
        for (std::size_t start = 0; start < help.size();) {
            // Every help text must end in a newline. Without one, find returns npos, end becomes
            // 0, start goes back to 0 and the loop never finishes.
            const std::size_t end = help.find('\n', start) + 1;
            // Equal counts as too long, so at least one blank stands between name and help. In the
            // column of 26, "  --trusted-proxy ADDRESS" (25) still fits, while "  --metrics
            // [ADDRESS:]PORT" (26) moves to its own line.
            if (left.size() >= column) {
                text += left + "\n";
                left.clear();
            }
            // Only pads, never cuts: a name as long as the column or longer was written out and
            // cleared just above.
            left.resize(column, ' ');
            text += left;
            text += help.substr(start, end - start);
            // Emptied after the first line, so the further lines of the same help are indented by
            // blanks alone.
            left.clear();
            start = end;
        }
    }
    return text;
}

void print_usage() {
    // The sum works from left to right: each const char* has a std::string beside it or already
    // summed before it. Two of the constants side by side at the start would not compile. The help
    // goes to stdout, unlike the messages of refuse.
    std::fputs(
        (usage_head + usage_rows(Group::main, 21) + usage_middle + usage_rows(Group::batch, 26) +
         usage_serve + usage_rows(Group::serve_limits, 26) + usage_tail)
            .c_str(),
        stdout);
}

// The combinations of options that do not go together; a status to exit with.
std::optional<int> check_combinations(const Options& options) {
    // Runs after the last option, so the order on the command line does not matter. Any front
    // other than choose was named by the user, since nothing else in the parsing sets it.
    if (options.batch && options.front != Front::choose)
        return refuse("--batch runs without a screen: not with --terminal, --window or --serve");
    if (options.dry_run && !options.batch) return refuse("--dry-run goes with --batch FILE");
    if (options.batch_options_given && !options.batch)
        return refuse(
            "--shard, --record, --resume, --fold, --keep-blanks, --skip-unprintable and "
            "--spool-size go "
            "with --batch FILE");
    // Tested by the flag, not by the values, so a limit given at exactly its default is still
    // refused without --serve.
    if (options.serve_limits_given && options.front != Front::serve)
        return refuse("the limits of --serve need --serve");
    return std::nullopt;
}

}  // namespace

// Parses the command line; a status to exit with when the program should not run.
std::optional<int> parse_options(int argc, char** argv, Options& options) {
    // Lies above every character code, so the ':' (58) and '?' (63) that getopt_long returns for
    // errors cannot be taken for a row.
    constexpr int first_choice = 1000;  // getopt_long's value for option_rows[0]
    std::vector<option> long_options;
    // The size is read before the row is added, so the first row gets 1000, the second 1001, and
    // so on. The null pointer is the flag field: with it null, getopt_long returns the number
    // instead of storing it.
    for (const OptionRow& row : option_rows)
        long_options.push_back({row.name, row.argument, nullptr,
                                first_choice + static_cast<int>(long_options.size())});
    // getopt_long is given no length; it stops at this row of zeros.
    long_options.push_back({nullptr, 0, nullptr, 0});

    opterr = 0;  // the messages are ours
    for (;;) {
        // Kept before the call, which moves optind past the option and its value; afterwards the
        // word for the messages could not be found from optind.
        const int index = optind;
        // The program has no short options. The lone colon makes getopt_long return ':' for a
        // missing value, so that it can be told from an unknown option, which returns '?'.
        const int choice = getopt_long(argc, argv, ":", long_options.data(), nullptr);
        if (choice == -1) break;
        const Given given{optarg, index < argc ? argv[index] : "", argc, argv};
        if (choice == ':') return refuse("option '" + given.word + "' needs a value");
        const std::size_t row = static_cast<std::size_t>(choice - first_choice);
        // For '?' the subtraction above goes below zero and wraps to a huge number, so row may be
        // used as an index only after this test.
        if (choice < first_choice || row >= std::size(option_rows)) {
            // optopt holds the letter of an unknown short option and is 0 for an unknown long
            // name: "-x" is reported by its letter, "--bogus" by the word as typed.
            if (optopt != 0)
                return refuse(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
            return refuse("unknown option '" + given.word + "'");
        }
        // Setters act in the order of the command line, and the first status ends the reading.
        // Options is then only partly filled, so a caller must not use it after getting a status;
        // main returns at once.
        if (auto status = option_rows[row].set(options, given)) return status;
    }
    // getopt_long moves words that are not options behind the options, so what is left from optind
    // on belongs to none of them. The first such word is named.
    if (optind < argc) return refuse(std::string("unexpected argument '") + argv[optind] + "'");
    if (auto status = check_combinations(options)) return status;
    // The command line wins over the environment, and a variable that is set but empty counts as
    // not set. The value lands in the same field as --printer, so with --serve it also gives the
    // sessions a printer.
    if (!options.printer) {
        if (const char* setting = std::getenv("KUDOCARD_PRINTER"); setting && *setting)
            options.printer = setting;
    }
    // No status means the program should run with the options as they now stand.
    return std::nullopt;
}

}  // namespace kudocard
