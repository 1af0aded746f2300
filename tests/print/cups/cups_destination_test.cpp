// A destination made from the server's answer: its options in the form libcups gives them,
// which the job sends on; and when a lookup of the program's own may stand in for libcups's.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "print/cups/cups_destination.hpp"

namespace kudocard::testing {
namespace {

// Checks two things about print destinations without asking a server. Answers are put together in
// memory with libcups's own calls and given to destination_from_answer, whose options are then
// compared as a whole. plain_server_lookup is run under an environment and directories the test
// sets up itself; as the environment belongs to the whole process, the old values are put back
// afterwards. The deleters here release what libcups allocated.
struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
struct DestFree {
    // libcups frees destinations as an array, together with their names and options; a single one
    // is an array of one.
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};

// Collected in a map, so that the comparison does not depend on the order in which the options
// were added.
std::map<std::string, std::string> options_of(const cups_dest_t& dest) {
    std::map<std::string, std::string> out;
    for (int i = 0; i < dest.num_options; ++i) out[dest.options[i].name] = dest.options[i].value;
    return out;
}

// An answer as the server gives it: an operation group, then the printer's.
std::unique_ptr<ipp_t, IppDelete> printer_answer() {
    std::unique_ptr<ipp_t, IppDelete> answer(ippNew());
    ippAddString(answer.get(), IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr,
                 "utf-8");
    ippAddString(answer.get(), IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, "Office");
    return answer;
}

TEST(CupsDestination, OptionsInTheFormLibcupsGivesThem) {
    auto answer = printer_answer();
    ipp_t* a = answer.get();
    // Two values under one name, which the option joins with a comma.
    const char* sheets[] = {"none", "none"};
    ippAddStrings(a, IPP_TAG_PRINTER, IPP_TAG_NAME, "job-sheets-default", 2, nullptr, sheets);
    ippAddInteger(a, IPP_TAG_PRINTER, IPP_TAG_ENUM, "orientation-requested-default", 3);
    ippAddInteger(a, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "copies-default", 2);
    ippAddBoolean(a, IPP_TAG_PRINTER, "page-border-default", 1);
    ippAddRange(a, IPP_TAG_PRINTER, "page-ranges-default", 1, 4);
    // A range with equal ends comes out as a single number, 5, where 1 to 4 comes out as 1-4.
    ippAddRange(a, IPP_TAG_PRINTER, "job-range-default", 5, 5);
    ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr, "Room 4, \"east\"");
    const char* infos[] = {"a b", "c\\d"};
    ippAddStrings(a, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", 2, nullptr, infos);
    ippAddInteger(a, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", 3);
    ippAddBoolean(a, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 0);
    ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr, "iso_a4_210x297mm");
    // Not options: a text default, notify- and print-quality- defaults, a collection, an
    // attribute that is neither a description nor a default.
    ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_TEXT, "job-name-default", nullptr, "x");
    ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "notify-events-default", nullptr,
                 "job-completed");
    ippAddInteger(a, IPP_TAG_PRINTER, IPP_TAG_ENUM, "print-quality-default", 4);
    ipp_t* col = ippNew();
    ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, "media-left-margin", 0);
    ippAddCollection(a, IPP_TAG_PRINTER, "media-col-default", col);
    // The answer keeps its own reference to the collection, so this gives up only the one from
    // ippNew.
    ippDelete(col);
    ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, "document-format-supported", nullptr,
                 "text/plain");

    const std::unique_ptr<cups_dest_t, DestFree> dest(destination_from_answer(a));
    ASSERT_NE(dest, nullptr);
    EXPECT_STREQ(dest->name, "Office");
    EXPECT_EQ(dest->instance, nullptr);
    // The ending -default is dropped from a name, copies-default giving copies, while the
    // printer's descriptions keep theirs. The whole map is compared, so an attribute wrongly taken
    // for an option fails the test as well as a missing one.
    const std::map<std::string, std::string> want{
        {"job-sheets", "none,none"},
        {"orientation-requested", "3"},
        {"copies", "2"},
        {"page-border", "true"},
        {"page-ranges", "1-4"},
        {"job-range", "5"},
        {"printer-location", "Room 4, \"east\""},  // one text: as it stands
        {"printer-info", "a\\ b,c\\\\d"},          // more: blanks and backslashes escaped
        {"printer-state", "3"},
        {"printer-is-accepting-jobs", "false"},
        {"media", "iso_a4_210x297mm"},
    };
    EXPECT_EQ(options_of(*dest), want);
}

TEST(CupsDestination, AnAnswerWithoutAPrinterGivesNone) {
    // Only the operation group is there, so no printer name can be found and the result is null.
    std::unique_ptr<ipp_t, IppDelete> answer(ippNew());
    ippAddString(answer.get(), IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr,
                 "utf-8");
    EXPECT_EQ(destination_from_answer(answer.get()), nullptr);
}

// The environment of one case, put back afterwards.
class SavedEnvironment {
public:
    explicit SavedEnvironment(const char* name) : name_(name) {
        // The value is copied, since the pointer from getenv may not outlast a later setenv. A
        // variable that was not set leaves value_ empty, which differs from one set to an empty
        // string.
        if (const char* value = std::getenv(name)) value_ = value;
    }
    ~SavedEnvironment() {
        if (value_) ::setenv(name_, value_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used
    // below do.
    const char* name_;
    std::optional<std::string> value_;
};

TEST(CupsDestination, ALookupOfItsOwnOnlyWhereNothingButTheServerDecides) {
    if (std::filesystem::exists("/etc/cups/lpoptions"))
        GTEST_SKIP() << "/etc/cups/lpoptions exists on this machine";
    // Saved before the first setenv below, and restored when the test ends, also when an assertion
    // leaves it early.
    const SavedEnvironment root("CUPS_SERVERROOT"), home("HOME"), lpdest("LPDEST"),
        printer("PRINTER");
    // The process number keeps test runs at the same time out of each other's directories.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kudocard-lookup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "conf");
    std::filesystem::create_directories(dir / "home" / ".cups");
    ::setenv("CUPS_SERVERROOT", (dir / "conf").c_str(), 1);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::unsetenv("LPDEST");
    ::unsetenv("PRINTER");

    using Lookup = std::optional<std::optional<std::string>>;
    // The account's own home is looked at too, whatever HOME says.
    const passwd* account = ::getpwuid(::getuid());
    // The account's home cannot be redirected by the test, so a plain lookup is expected only if
    // no saved options lie there.
    if (account == nullptr ||
        !std::filesystem::exists(std::filesystem::path(account->pw_dir) / ".cups/lpoptions")) {
        // The outer optional says whether a lookup of its own will do, the inner one which printer
        // to ask for: a name, or empty for the server's default.
        EXPECT_EQ(plain_server_lookup("office"), Lookup(std::optional<std::string>("office")));
        EXPECT_EQ(plain_server_lookup(std::nullopt), Lookup(std::optional<std::string>()));
    }
    // The part after the slash names an instance, which CUPS keeps in the lpoptions files and not
    // on the server.
    EXPECT_EQ(plain_server_lookup("office/draft"), std::nullopt) << "an instance";
    ::setenv("PRINTER", "office", 1);
    EXPECT_EQ(plain_server_lookup(std::nullopt), std::nullopt) << "a default the environment names";
    ::unsetenv("PRINTER");
    // Each file is written and removed before the next, so each has to rule out the lookup by
    // itself.
    for (const std::filesystem::path& saved :
         {dir / "conf" / "lpoptions", dir / "home" / ".cups" / "lpoptions"}) {
        // The unnamed stream closes at the end of this statement, so the line is in the file
        // before the lookup. It names another printer, yet the lookup for office is ruled out too.
        std::ofstream(saved) << "Dest other cpi=10\n";
        EXPECT_EQ(plain_server_lookup("office"), std::nullopt) << saved;
        std::filesystem::remove(saved);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kudocard::testing
