// One row's page from the real program's --batch equals, byte for byte, what F prints after
// the same values are typed into the panels of the scripted console.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console/cp437.hpp"
#include "flow/main_menu.hpp"
#include "print/notice.hpp"
#include "print/printer.hpp"
#include "support/scripted_device.hpp"

extern char** environ;

namespace kudocard::testing {
namespace {

// A design as the panels store it (code page 437) and the border entry typed at D; no
// entry means D was never chosen.
struct TypedDesign {
    const char* name;
    std::string recipient, presenter, reason;
    std::optional<std::string> border_entry;
};

// The keys that make the field editor give exactly this value: quoted when blanks at its
// ends or a comma would otherwise be lost or refused.
std::string typed_form(const std::string& value) {
    const bool needs_quotes =
        !value.empty() && (value.front() == ' ' || value.back() == ' ' || value.front() == '"' ||
                           value.find(',') != std::string::npos);
    return needs_quotes ? "\"" + value + "\"" : value;
}

// The page F prints after A, B, C (and D) at the menu.
std::string interactive_job(const TypedDesign& d) {
    ScriptedDevice device;
    Console console(device);
    CertificateDesign design;
    const auto choose = [&](const char* letter, const std::string& entry) {
        device.type(letter).enter().type(entry).enter();
    };
    choose("a", typed_form(d.recipient));
    choose("b", typed_form(d.presenter));
    choose("c", typed_form(d.reason));
    if (d.border_entry) choose("d", *d.border_entry);
    device.type("f").enter().type("q").enter();
    const int status = run_until_end([&] { run_main_menu(console, design); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(design.recipient, d.recipient) << "the keys did not type the value";
    EXPECT_EQ(design.reason, d.reason) << "the keys did not type the value";
    if (device.printed.size() != 1) {
        ADD_FAILURE() << "F printed " << device.printed.size() << " copies";
        return {};
    }
    return format_print_job(device.printed.front());
}

std::string csv_field(const std::string& cp437) {
    std::string out = "\"";
    for (char c : cp437_to_utf8(cp437)) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

int run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<TypedDesign> designs = {
    {"accents", "Jos\x82 Zo\x89 \x8Fngstr\x94m",
     "Se\xA4ora Nu\xA4"
     "ez",
     "F\x81r Gr\x94\xE1"
     "e",
     "b"},
    {"reason_of_255", "Ann Lee", "Mr Brown", std::string(250, 'r') + "ENDS!", "f"},
    {"pattern_of_three", "Bo Chen", "Ms Green", "Tidiest desk", "<=>"},
    {"empty_fields_no_border", "", "", "", std::nullopt},
    {"empty_border_entry", "Cy", "Di", "Why not", ""},
    {"quotes_commas_blanks", "Lee, Ann", "Mr \"Bud\" Brown", "Said thank you, twice ", "C"},
    {"long_presenter_and_pattern", "  Eve  ", std::string(70, 'p'), "ok", "x y"},
};

TEST(BatchPage, EqualsWhatFPrintsAfterTheSameValuesAreTyped) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("kudocard-batch-page-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string list = "recipient,presenter,reason,border\r\n";
    std::vector<std::string> wanted;
    for (const TypedDesign& d : designs) {
        SCOPED_TRACE(d.name);
        // A row of nothing but commas is skipped: quotes keep one of empty fields.
        list += (d.recipient.empty() ? "\"\"" : csv_field(d.recipient)) + "," +
                csv_field(d.presenter) + "," + csv_field(d.reason) + "," +
                csv_field(d.border_entry.value_or("")) + "\r\n";
        wanted.push_back(interactive_job(d));
    }
    std::ofstream(dir / "list.csv", std::ios::binary) << list;

    const std::filesystem::path out = dir / "pages.txt";
    EXPECT_EQ(run_program({KUDOCARD_PROGRAM, "--batch", (dir / "list.csv").string(), "--printer",
                           out.string()}),
              0);
    const std::string got = file_bytes(out);
    // Page by page, so that a failure names the design; then nothing more.
    std::size_t at = 0;
    for (std::size_t i = 0; i < designs.size(); ++i) {
        EXPECT_EQ(got.substr(at, wanted[i].size()), wanted[i]) << "the page of " << designs[i].name;
        at += wanted[i].size();
    }
    EXPECT_EQ(got.size(), at);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kudocard::testing
