// Outside text in messages: UTF-8 kept, what would steer the terminal or hide itself written
// out.
#include "console/shown_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kudocard {
namespace {

TEST(ShownText, KeepsLettersAndWritesOutWhatHidesItself) {
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"Chlo\xc3\xa9 Nowak", "Chlo\xc3\xa9 Nowak"},
        {"\xce\x96\xce\xbf\xce\xae", "\xce\x96\xce\xbf\xce\xae"},  // Greek stays Greek
        {"Ann\xe2\x80\xae"
         "fdp.exe",
         "Ann<U+202E>fdp.exe"},                            // right-to-left override
        {"\xef\xbb\xbfZo\xc3\xab", "<U+FEFF>Zo\xc3\xab"},  // a second byte order mark
        {"a\xe2\x80\x8b"
         "b\xe2\x81\xa6"
         "c",
         "a<U+200B>b<U+2066>c"},
        {"bell\x07\x1b[31m", "bell<U+0007><U+001B>[31m"},
        {"\xc2\x9b"
         "2J",
         "<U+009B>2J"},  // a C1 control sequence introducer
        {"bad\xff\xc3", "bad\\xFF\\xC3"},
        {"soft\xc2\xadhyphen", "soft<U+00AD>hyphen"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown_text(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace kudocard
