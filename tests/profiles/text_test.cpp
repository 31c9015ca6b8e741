#include "profiles/text.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace remote;

TEST(Text, OneLineShowsEveryControlCharacterAsAStandInOfItsOwn) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain name", "plain name"},
        {"", ""},
        {"two\nlines", "two\u21B5lines"},
        {"crlf\r\n", "crlf\u21B5\u21B5"},
        {"tab\there", "tab\u21E5here"},
        {std::string("nul\0here", 8), "nul\uFFFDhere"},
        {"\x1b[31mred\x7f\a", "\uFFFD[31mred\uFFFD\uFFFD"},
        {"nel\u0085c1\u009b", "nel\u21B5c1\uFFFD"},
        {"line\u2028para\u2029\v\f", "line\u21B5para\u21B5\u21B5\u21B5"},
        // Other text stays as it is, joiners and bytes that are not UTF-8 included.
        {"caf\u00e9 \u2022 \U0001F468\u200D\U0001F4BB", "caf\u00e9 \u2022 \U0001F468\u200D\U0001F4BB"},
        {"\xc2 \xe2\x80 bad\xff", "\xc2 \xe2\x80 bad\xff"},
    };
    // The input is streamed into the failure message, so a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(one_line(c.text), c.shown) << c.text;
}
