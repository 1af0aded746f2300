// The options a CUPS job is sent with (cups_job_options.hpp).
#include "print/cups/cups_job_options.hpp"

#include <string_view>
#include <vector>

namespace kudocard {

JobOptions::JobOptions(const cups_dest_t& dest, const Sheet& sheet, bool text_driver) {
    for (int i = 0; i < dest.num_options; ++i) {
        const std::string_view name = dest.options[i].name;
        if (name.starts_with("printer-") || name.starts_with("marker-") || name == "device-uri")
            continue;
        count_ = cupsAddOption(dest.options[i].name, dest.options[i].value, count_, &options_);
    }
    const UserOption user = [this](const std::string& option) {
        return cupsGetOption(option.c_str(), count_, options_);
    };
    // A text-only driver sets the page in character cells of its own: its margins, in
    // columns and lines, go to nothing so the 80 columns fit the line.
    const std::vector<JobOption> layout = text_driver ? std::vector<JobOption>{{"page-left", "0"},
                                                                               {"page-right", "0"},
                                                                               {"page-top", "0"},
                                                                               {"page-bottom", "0"}}
                                                      : sheet_job_options(sheet, user);
    for (const JobOption& option : layout)
        if (user(option.name) == nullptr)
            count_ = cupsAddOption(option.name.c_str(), option.value.c_str(), count_, &options_);
    // The pages are text whatever a saved option says. Encoded with the operation's
    // attributes it is the job's one document-format, as lp's job has it: without it the
    // encoding adds application/octet-stream of its own.
    count_ = cupsAddOption("document-format", CUPS_FORMAT_TEXT, count_, &options_);
}

}  // namespace kudocard
