// Folding in the batch's list: the names of the four languages the lists most often bring
// fold as their readers expect, and without folding the letter is refused.
#include <gtest/gtest.h>

#include <string>

#include "console/cp437.hpp"
#include "console/fold.hpp"
#include "design/design_list.hpp"

namespace kudocard {
namespace {

TEST(DesignListFold, NamesOfPolishCzechWelshAndHungarianFoldAsTheirReadersExpect) {
    struct Case {
        const char* name;
        const char* folded;
    };
    // Only letters that code page 437 lacks may change: in the second name í and á stay while ř
    // becomes r. Hungarian ő goes to ö, not to a bare o, and curly quotes become straight ones.
    const Case cases[] = {
        {"Łukasz Wąsowski", "Lukasz Wasowski"},
        {"Antonín Dvořák", "Antonín Dvorák"},
        {"Ŵyn ap Siôn", "Wyn ap Siôn"},
        {"Őrs Szőke", "Örs Szöke"},
        {"Ångström “quoted”", "Ångström \"quoted\""},
    };
    for (const Case& c : cases) {
        // The argument turns folding on; the reader in the next test is made without it.
        DesignListReader reader(true);
        reader.feed("recipient,presenter,reason\n" + std::string(c.name) + ",a,b\n");
        reader.finish();
        ListedDesign listed;
        ASSERT_TRUE(reader.next_design(listed)) << c.name;
        EXPECT_EQ(cp437_to_utf8(listed.design.recipient), c.folded);
        // A folded name is no problem, but the design must still say that something was changed.
        EXPECT_FALSE(listed.folded.empty());
        ListProblem problem;
        EXPECT_FALSE(reader.next_problem(problem)) << problem.message;
    }
    EXPECT_FALSE(fold_to_cp437(U'中'));
    EXPECT_FALSE(fold_to_cp437(U'😀'));
}

TEST(DesignListFold, WithoutFoldingTheLetterIsRefusedWithTheSuggestion) {
    DesignListReader reader;
    reader.feed("recipient,presenter,reason\nŁukasz,a,b\n中文,a,b\n");
    reader.finish();
    ListProblem problem;
    ASSERT_TRUE(reader.next_problem(problem));
    EXPECT_NE(problem.message.find("(--fold prints it as L)"), std::string::npos)
        << problem.message;
    // The Chinese row is refused as well, but without the hint, since folding could not help it.
    ASSERT_TRUE(reader.next_problem(problem));
    EXPECT_EQ(problem.message.find("--fold"), std::string::npos) << problem.message;
    ListedDesign listed;
    EXPECT_FALSE(reader.next_design(listed));
}

}  // namespace
}  // namespace kudocard
