// What the page writers' tests share: a fixture with a directory of its own, a page that
// holds every character of the code page, and a command's output.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/device.hpp"

namespace kudocard::testing {

namespace fs = std::filesystem;

class PageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kw.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    // The names in the directory, so a test can see that nothing was left behind.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_))
            found.push_back(entry.path().filename());
        return found;
    }
    fs::path dir_;
};

// A page that holds every one of the code page's 256 characters besides ordinary text: rows
// 3-6 carry codes 0-255 in order, 64 to a row (code 0 shows as a blank).
inline ScreenCopy every_character_page(const std::string& name) {
    ScreenCopy rows;
    rows.fill(std::string(80, ' '));
    rows[0] = std::string(80, '#');
    rows[1] = "()" + std::string(76, ' ') + "()";
    for (int code = 0; code < 256; ++code)
        rows[static_cast<std::size_t>(2 + code / 64)][static_cast<std::size_t>(8 + code % 64)] =
            static_cast<char>(code);
    rows[9].replace(6, 14 + name.size(), "Presented to: " + name);
    rows[22] = std::string(80, '@');
    return rows;
}

// Runs a command and gives what it wrote on its standard output.
inline std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        out.append(buffer, n);
    return out;
}

}  // namespace kudocard::testing
