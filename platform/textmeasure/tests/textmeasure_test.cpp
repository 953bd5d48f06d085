/*
 * Checks the default metrics against worked numbers, then metrics installed through SetMetrics.
 * First it installs metrics that only change the advances and line height, then metrics that
 * replace the whole-text measures. Installed metrics are global to the process, so each test
 * resets them with SetMetrics(nullptr) before its metrics object goes out of scope.
 */
#include <gtest/gtest.h>

#include "platform/textmeasure/TextMeasure.h"

namespace {

namespace tm = platform::textmeasure;

TEST(TextMeasure, DefaultMetricsWrapAtBlanksAndBreakLongWords)
{
    // ceil(1.25 × 10) = 13 and ceil(0.6 × 10) = 6.
    const tm::Font font{10, false}; // line 13, character 6
    const struct {
        const char* text;
        double width;
        double height;
    } cases[] = {
        {"", 100, 0},
        {"abc", 100, 13},
        {"aaaa bbbb", 54, 13}, // 9 characters fit exactly
        {"aaaa bbbb", 53, 26},
        {"aaaa bbbb cc", 30, 39},
        {"abcdefghij", 30, 26}, // broken between characters
        {"ab abcdefghij", 30, 39},
        {"one\ntwo", 100, 26},
        {"one\n\nthree", 100, 39},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 24, 26}, // characters, not bytes
    };
    // "ab abcdefghij" at 30: "ab" is 12. The 60-wide word cannot follow it (12 + 6 + 60 > 30) and
    // is split 5 + 5 on fresh lines, giving 3 lines, 39. The five "é" are 30 wide, so at 24 they
    // split 4 + 1.
    for (const auto& c : cases)
        EXPECT_EQ(tm::HeightForWidth(c.text, font, c.width), c.height) << c.text << " in " << c.width;

    // Bold does not change the default metrics: ceil(1.25 × 11) = 14.
    EXPECT_EQ(tm::HeightForWidth("x", tm::Font{11, true}, 100), 14);
    // 15 characters at ceil(6.6) = 7 each; the blanks count as characters.
    EXPECT_EQ(tm::WidthForHeight("Open in browser", tm::Font{11, true}, 14), 15 * 7);
    // The widest paragraph, "abcd", is 4 × 6.
    EXPECT_EQ(tm::WidthForHeight("ab\nabcd", font, 13), 24);
    EXPECT_EQ(tm::WidthForHeight("", font, 13), 0);
}

// Narrow "i", everything else 10 wide, lines 20 high.
class TestMetrics : public tm::Metrics {
public:
    double LineHeight(const tm::Font&) const override { return 20; }
    double Advance(char32_t c, const tm::Font&) const override { return c == U'i' ? 2 : 10; }
};

TEST(TextMeasure, InjectedMetricsReplaceTheDefaults)
{
    TestMetrics metrics;
    tm::SetMetrics(&metrics);
    // 3 × 2 for the "i"s, plus 10 for the blank and 20 for "ab", gives 36.
    EXPECT_EQ(tm::WidthForHeight("iii ab", tm::Font{}, 20), 36);
    // "iiiii" is 10 wide; 10 + 10 + 20 > 30 puts "xx" on a second line, 2 × 20.
    EXPECT_EQ(tm::HeightForWidth("iiiii xx", tm::Font{}, 30), 40);
    tm::SetMetrics(nullptr);
    // After the reset the defaults give 6 characters × 6, which is 36 by coincidence.
    EXPECT_EQ(tm::WidthForHeight("iii ab", tm::Font{10, false}, 20), 36);
}

// A toolkit's own layout: every text is 7 wide and 3 high per unit of width.
class LayoutMetrics : public TestMetrics {
public:
    // These overrides bypass LineHeight and Advance altogether.
    double TextHeight(std::string_view, const tm::Font&, double width) const override { return 3 * width; }
    double TextWidth(std::string_view, const tm::Font&) const override { return 7; }
};

TEST(TextMeasure, MetricsWithTheirOwnLayoutMeasureWholeTexts)
{
    LayoutMetrics metrics;
    tm::SetMetrics(&metrics);
    // 3 × 30, with no wrapping done at all.
    EXPECT_EQ(tm::HeightForWidth("iiiii xx", tm::Font{}, 30), 90);
    EXPECT_EQ(tm::WidthForHeight("iii ab", tm::Font{}, 20), 7);
    EXPECT_EQ(tm::HeightForWidth("", tm::Font{}, 30), 0); // no text, no lines
    EXPECT_EQ(tm::WidthForHeight("", tm::Font{}, 20), 0);
    tm::SetMetrics(nullptr);
}

} // namespace
