#include "print/pages/pdf_page_content.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kudocard::pdf {
namespace {

// Where a row's words stand among its art: from the first run of non-blanks with a letter or
// digit to the end of the last; a row with none is all art.
TEST(RowWords, AreTheRunsWithLettersOrDigitsBetweenTheArt) {
    struct Case {
        const char* name;
        std::string row;
        std::string words;  // what find_words gives of it
    };
    const Case cases[] = {
        {"frame", "()        ()", ""},
        {"band", std::string(80, '@'), ""},
        {"block letters", "()  ###   ##   ()", ""},
        {"label and name",
         "()  Presented to: Zo\x89 N\xA3\xA4"
         "ez      ()",
         "Presented to: Zo\x89 N\xA3\xA4"
         "ez"},
        {"punctuation inside", "()  Reason: \"well done\"; 3!   ##  ## ()",
         "Reason: \"well done\"; 3!"},
        {"art after the words", "()  Presented by: Mr Brown   ##   ###### ()",
         "Presented by: Mr Brown"},
        {"a digit alone", "() 7 ()", "7"},
        {"greek letter", "() \xE0\xE1 ()", "\xE0\xE1"},
        {"words from the first column", "Ann (the elder)", "Ann (the elder)"},
        {"box drawing", "\xC9\xCD\xCD\xBB", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RowWords found = find_words(c.row);
        EXPECT_EQ(c.row.substr(found.first, found.end - found.first), c.words);
        if (c.words.empty()) {
            EXPECT_EQ(found.first, found.end);
        }
    }
}

}  // namespace
}  // namespace kudocard::pdf
