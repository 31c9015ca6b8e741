/*
 * Checks Uuid text handling. parse accepts the hyphenated, upper-case, bare 32-digit, braced and
 * urn:uuid forms, and each of them formats back to the same lower-case hyphenated text.
 * parse_canonical accepts only that exact output. A refused text comes back as a result whose
 * error() holds a non-empty reason.
 */
#include "profiles/uuid.hpp"

#include <gtest/gtest.h>

using remote::Uuid;

TEST(Uuid, ParsesEveryTextFormToTheSameId) {
    const char* canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    for (const char* text : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                             "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                             "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
        auto id = Uuid::parse(text);
        ASSERT_TRUE(id) << text << ": " << id.error();
        EXPECT_EQ(id->to_string(), canonical);
    }
}

TEST(Uuid, RefusesMalformedTextWithAReason) {
    // Each of these must fail: empty text, a missing group, one digit short, a non-hex digit, a
    // trailing space, and a hyphen moved to the end.
    for (const char* text : {"", "67e55044-10b1-426f-9247", "67e55044-10b1-426f-9247-bb680e5fe0c", "zz",
                             "67e55044-10b1-426f-9247-bb680e5fe0cg", "67e5504410b1426f9247bb680e5fe0c8 ",
                             "67e55044-10b1-426f-9247bb680e5fe0c8-"}) {
        auto id = Uuid::parse(text);
        EXPECT_FALSE(id) << text;
        if (!id) {
            // Guarded by the check above, so error() is only read from a failed result.
            EXPECT_FALSE(id.error().empty());
        }
    }
}

TEST(Uuid, ParseCanonicalTakesOnlyWhatToStringGives) {
    const Uuid id = Uuid::new_v4();
    EXPECT_EQ(Uuid::parse_canonical(id.to_string()), id);
    EXPECT_EQ(Uuid::parse_canonical("67e55044-10b1-426f-9247-bb680e5fe0c8"), Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8"));
    // Any departure from to_string's output fails here: one upper-case digit, another form parse
    // accepts, a trailing space, a '+' separator, a non-hex digit, or empty text.
    for (const char* text : {"67E55044-10b1-426f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0cF",
                             "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                             "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
                             "67e55044-10b1-426f-9247+bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0g8", ""})
        EXPECT_EQ(Uuid::parse_canonical(text), std::nullopt) << text;
}

TEST(Uuid, NilAndRandomIds) {
    EXPECT_EQ(Uuid::nil().to_string(), "00000000-0000-0000-0000-000000000000");
    // Only checks that two ids made one after the other differ.
    EXPECT_NE(Uuid::new_v4(), Uuid::new_v4());
}
