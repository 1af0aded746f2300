#include "print/cups/cups_destination.hpp"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

namespace kudocard {
namespace {

// Whether a file is there, or may be: a place that cannot be looked at counts as taken.
bool may_exist(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0 || errno != ENOENT;
}

// libcups reads saved options from the system's lpoptions (in CUPS_SERVERROOT, /etc/cups
// unless set) and from the user's ~/.cups/lpoptions. Every place it may look is looked at,
// so that a file there always leaves the lookup to libcups.
bool saved_options_present() {
    std::vector<std::string> places{"/etc/cups/lpoptions"};
    if (const char* root = std::getenv("CUPS_SERVERROOT"))
        places.push_back(std::string(root) + "/lpoptions");
    if (const char* home = std::getenv("HOME"))
        places.push_back(std::string(home) + "/.cups/lpoptions");
    if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr)
        places.push_back(std::string(user->pw_dir) + "/.cups/lpoptions");
    return std::any_of(places.begin(), places.end(), may_exist);
}

// The attributes that describe the printer, kept as options under their own names.
constexpr std::string_view described[] = {
    "auth-info-required",     "device-uri",
    "marker-change-time",     "marker-colors",
    "marker-high-levels",     "marker-levels",
    "marker-low-levels",      "marker-message",
    "marker-names",           "marker-types",
    "printer-commands",       "printer-info",
    "printer-is-shared",      "printer-is-temporary",
    "printer-make-and-model", "printer-mandatory-job-attributes",
    "printer-state",          "printer-state-change-time",
    "printer-type",           "printer-is-accepting-jobs",
    "printer-location",       "printer-state-reasons",
    "printer-uri-supported",
};

bool is_numeric(ipp_tag_t tag) {
    return tag == IPP_TAG_INTEGER || tag == IPP_TAG_ENUM || tag == IPP_TAG_BOOLEAN ||
           tag == IPP_TAG_RANGE;
}

// An attribute's values as one option value: a single text as it stands; otherwise the
// values joined by commas, numbers in decimal, a range as "low-high" (or one number), and
// blanks, quotes and backslashes in texts escaped with a backslash, at most 2047 bytes.
std::string option_value(ipp_attribute_t* attr) {
    const ipp_tag_t tag = ippGetValueTag(attr);
    const int count = ippGetCount(attr);
    if (count == 1 && !is_numeric(tag)) {
        const char* text = ippGetString(attr, 0, nullptr);
        return text != nullptr ? text : "";
    }
    constexpr std::size_t most = 2047;
    std::string out;
    for (int i = 0; i < count && out.size() < most; ++i) {
        if (i > 0) out += ',';
        switch (tag) {
        case IPP_TAG_INTEGER:
        case IPP_TAG_ENUM: out += std::to_string(ippGetInteger(attr, i)); break;
        case IPP_TAG_BOOLEAN: out += ippGetBoolean(attr, i) ? "true" : "false"; break;
        case IPP_TAG_RANGE: {
            int upper = 0;
            const int lower = ippGetRange(attr, i, &upper);
            out += std::to_string(lower);
            if (upper != lower) {
                out += '-';
                out += std::to_string(upper);
            }
            break;
        }
        default:
            for (const char* c = ippGetString(attr, i, nullptr); c != nullptr && *c != '\0'; ++c) {
                if (std::strchr(" \t\n\\'\"", *c) != nullptr) out += '\\';
                out += *c;
            }
            break;
        }
    }
    if (out.size() > most) out.resize(most);
    return out;
}

bool kept_tag(ipp_tag_t tag) {
    switch (tag) {
    case IPP_TAG_INTEGER:
    case IPP_TAG_ENUM:
    case IPP_TAG_BOOLEAN:
    case IPP_TAG_TEXT:
    case IPP_TAG_TEXTLANG:
    case IPP_TAG_NAME:
    case IPP_TAG_NAMELANG:
    case IPP_TAG_KEYWORD:
    case IPP_TAG_RANGE:
    case IPP_TAG_URI: return true;
    default: return false;
    }
}

bool default_tag(ipp_tag_t tag) {
    return tag == IPP_TAG_BOOLEAN || tag == IPP_TAG_ENUM || tag == IPP_TAG_INTEGER ||
           tag == IPP_TAG_KEYWORD || tag == IPP_TAG_NAME || tag == IPP_TAG_RANGE;
}

// The first printer's attributes in the answer: [first, end).
ipp_attribute_t* first_printer_attribute(ipp_t* answer) {
    ipp_attribute_t* attr = ippFirstAttribute(answer);
    while (attr != nullptr && ippGetGroupTag(attr) != IPP_TAG_PRINTER)
        attr = ippNextAttribute(answer);
    return attr;
}

}  // namespace

std::string queue_uri(const char* queue) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", queue);
    return uri;
}

std::optional<std::optional<std::string>> plain_server_lookup(
    const std::optional<std::string>& name) {
    if (saved_options_present()) return std::nullopt;
    if (name) {
        if (name->empty() || name->find('/') != std::string::npos) return std::nullopt;
        return std::optional<std::string>(*name);
    }
    // A default named in the environment is libcups's to find, with its own notices.
    if (std::getenv("LPDEST") != nullptr || std::getenv("PRINTER") != nullptr) return std::nullopt;
    return std::optional<std::string>();
}

ipp_t* destination_request(const std::optional<std::string>& queue, const char* const* extra_wanted,
                           int extra_count) {
    // What the options are made of: the defaults, the printer's state and where its jobs go.
    static const char* const wanted[] = {"auth-info-required",   "job-sheets-default",
                                         "printer-defaults",     "printer-is-accepting-jobs",
                                         "printer-name",         "printer-state",
                                         "printer-uri-supported"};
    std::vector<const char*> names(std::begin(wanted), std::end(wanted));
    for (int i = 0; i < extra_count; ++i)
        if (std::none_of(names.begin(), names.end(),
                         [&](const char* n) { return std::strcmp(n, extra_wanted[i]) == 0; }))
            names.push_back(extra_wanted[i]);
    ipp_t* request = ippNewRequest(queue ? IPP_OP_GET_PRINTER_ATTRIBUTES : IPP_OP_CUPS_GET_DEFAULT);
    if (queue)
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     queue_uri(queue->c_str()).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(names.size()), nullptr, names.data());
    return request;
}

int add_server_options(ipp_t* answer, int count, cups_option_t** options) {
    for (ipp_attribute_t* attr = first_printer_attribute(answer);
         attr != nullptr && ippGetGroupTag(attr) == IPP_TAG_PRINTER;
         attr = ippNextAttribute(answer)) {
        const char* name = ippGetName(attr);
        const ipp_tag_t tag = ippGetValueTag(attr);
        if (name == nullptr || !kept_tag(tag)) continue;
        const std::string_view attribute(name);
        if (std::find(std::begin(described), std::end(described), attribute) !=
            std::end(described)) {
            count = cupsAddOption(name, option_value(attr).c_str(), count, options);
            continue;
        }
        const std::size_t suffix = attribute.find("-default");
        if (attribute == "printer-name" || attribute.starts_with("notify-") ||
            attribute.starts_with("print-quality-") || !default_tag(tag) ||
            suffix == std::string_view::npos)
            continue;
        const std::string option(attribute.substr(0, suffix));
        // The default media gives way to a media option already made.
        if (strcasecmp(option.c_str(), "media") == 0 &&
            cupsGetOption("media", count, *options) != nullptr)
            continue;
        count = cupsAddOption(option.c_str(), option_value(attr).c_str(), count, options);
    }
    return count;
}

cups_dest_t* destination_from_answer(ipp_t* answer) {
    const char* printer = nullptr;
    for (ipp_attribute_t* attr = first_printer_attribute(answer);
         attr != nullptr && ippGetGroupTag(attr) == IPP_TAG_PRINTER;
         attr = ippNextAttribute(answer))
        if (const char* name = ippGetName(attr); name != nullptr &&
                                                 std::strcmp(name, "printer-name") == 0 &&
                                                 ippGetValueTag(attr) == IPP_TAG_NAME)
            printer = ippGetString(attr, 0, nullptr);
    if (printer == nullptr) return nullptr;
    cups_dest_t* dests = nullptr;
    if (cupsAddDest(printer, nullptr, 0, &dests) != 1 || dests == nullptr) {
        cupsFreeDests(0, dests);
        return nullptr;
    }
    dests->num_options = add_server_options(answer, dests->num_options, &dests->options);
    return dests;
}

}  // namespace kudocard
