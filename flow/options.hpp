// The command line: the options table, the help, and what the options ask for.
#pragma once

#include <optional>
#include <string>

#include "flow/batch.hpp"
#include "front/web/web_protocol.hpp"

namespace kudocard {

constexpr int usage_status = 2;  // bad options, or no device to run on

enum class Front { choose, terminal, window, serve };

struct Options {
    Front front = Front::choose;
    std::optional<std::string> printer;
    std::optional<std::string> batch;  // the list of designs
    bool dry_run = false;
    bool pdf_archive = false;          // every PDF made fit to archive and tagged
    BatchRequest batch_settings;       // what the options of --batch set
    bool batch_options_given = false;  // an option of --batch, which needs --batch
    ServeSettings serve;
    bool serve_limits_given = false;  // a limit of --serve, which needs --serve
    std::optional<std::string> token_file;
};

// One line on stderr, the hint, and the status for bad options.
int refuse(const std::string& message);

// Parses the command line; a status to exit with when the program should not run.
std::optional<int> parse_options(int argc, char** argv, Options& options);

}  // namespace kudocard
