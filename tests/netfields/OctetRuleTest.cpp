/*
 * Pins down the two rules for an octet field's text: how it turns into a number, and which texts
 * the field accepts.
 */
#include "netfields/OctetRule.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

TEST(DigitsToInt, TakesEachCharacterCodeLess48Unchecked) {
    // Characters are weighted by ten with no digit check: "1a" gives 1*10 + (97-48) = 59, and " 5"
    // gives (32-48)*10 + 5 = -155. Empty text and the four-character "1234" give 0.
    const struct {
        const char* text;
        int value;
    } cases[] = {{"7", 7},   {"07", 7},    {"255", 255}, {"", 0},      {"1234", 0},
                 {"1a", 59}, {" 5", -155}, {"999", 999}, {"\xFF", -49}};
    for (const auto& c : cases) EXPECT_EQ(DigitsToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(OctetRuleTest, DigitsOnlyAtMostThreeAtMost255) {
    struct Row {
        std::string text;
        bool allowed;
    };
    // Length counts as well as value: "0123" is refused although it is only 123, while "007"
    // passes.
    const Row rows[]{
        {"", true},     {"0", true},     {"7", true},     {"007", true},    {"255", true},
        {"256", false}, {"999", false},  {"1234", false}, {"12345", false}, {"0123", false},
        {"a", false},   {"1.2", false},  {" 5", false},   {"2a5", false},   {"-1", false},
        {"5 ", false},  {"\xB5", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(OctetTextAllowed(row.text), row.allowed) << '"' << row.text << '"';
}

}  // namespace
}  // namespace zelk
