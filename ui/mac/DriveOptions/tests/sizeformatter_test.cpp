/*
 * FormatBytes divides the count by 1024 while it is at least 1024 and a larger unit is left, up to
 * TB. It shows the result with one decimal, followed by the raw count read as unsigned. For
 * example, 1000000 / 1024 = 976.56 gives "976.6 KB", and 1048575 gives 1023.999 KB, which rounds
 * to "1024.0 KB". The field test checks that a text field with this formatter shows a number text
 * formatted.
 */
#include "ui/mac/DriveOptions/QWFileSizeFormatter.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "platform/appkit/View.h"

namespace {

TEST(FileSizeFormatter, ScalesToTheLargestUnitNotAboveTheCount)
{
    struct {
        long long bytes;
        const char* text;
    } const cases[] = {
        {0, "0.0 B (0 B)"},
        {1023, "1023.0 B (1023 B)"},
        {1024, "1.0 KB (1024 B)"},
        {1536, "1.5 KB (1536 B)"},
        {1048575, "1024.0 KB (1048575 B)"},
        {1048576, "1.0 MB (1048576 B)"},
        {1000000, "976.6 KB (1000000 B)"},
        {123456789, "117.7 MB (123456789 B)"},
        {1LL << 30, "1.0 GB (1073741824 B)"},
        {1LL << 40, "1.0 TB (1099511627776 B)"},
        {1LL << 50, "1024.0 TB (1125899906842624 B)"},
        {INT64_MAX, "8388608.0 TB (9223372036854775807 B)"},
        // An unsigned count of 2^64-1 arrives as -1: below 1024, shown unscaled.
        {static_cast<long long>(UINT64_MAX), "-1.0 B (18446744073709551615 B)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, QWFileSizeFormatter::FormatBytes(c.bytes)) << c.bytes;
    }
}

TEST(FileSizeFormatter, AFieldGivenANumberTextShowsItFormatted)
{
    QWFileSizeFormatter formatter;
    // An empty object value is formatted as zero bytes.
    EXPECT_EQ("0.0 B (0 B)", formatter.StringForObjectValue(appkit::CObjectValue()));
    appkit::CTextField field;
    field.SetFormatter(std::make_shared<QWFileSizeFormatter>());
    field.SetStringValue("1536");
    // The field keeps its text object value, but the string it shows is the formatted one.
    EXPECT_TRUE(field.ObjectValue().IsText());
    EXPECT_EQ("1.5 KB (1536 B)", field.StringValue());
}

} // namespace
