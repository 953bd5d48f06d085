/*
 * Formats a byte count for the size field by scaling it down by 1024 per unit step, keeping the
 * exact count in parentheses. The formatter's string conversion passes a value's long long through
 * it, and parsing keeps the text unchanged.
 */
#include "ui/mac/DriveOptions/QWFileSizeFormatter.h"

#include <cstdio>

namespace {

const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
// Index of TB, the last step the loop may take, so larger counts still print in TB.
constexpr int kLastUnit = sizeof kUnits / sizeof kUnits[0] - 1;

} // namespace

std::string QWFileSizeFormatter::FormatBytes(long long bytes)
{
    // Single precision throughout, as the shown figure has always been computed.
    float scaled = static_cast<float>(bytes);
    int unit = 0;
    if (bytes >= 1024) {
        long long rest = bytes;
        while (unit < kLastUnit) {
            ++unit;
            scaled = scaled * 0.0009765625f;
            // rest holds the whole count at the current unit, so the loop stops below 1024 at the
            // next unit. For example, 2097152 goes to KB, then rest becomes 2048 and it goes to
            // MB, giving "2.0 MB".
            if (rest < 1048576) {
                break;
            }
            rest /= 1024;
        }
    }
    char text[96];
    std::snprintf(text, sizeof text, "%0.1f %s (%llu B)", static_cast<double>(scaled), kUnits[unit],
                  static_cast<unsigned long long>(bytes));
    return text;
}

std::string QWFileSizeFormatter::StringForObjectValue(const appkit::CObjectValue& value) const
{
    return FormatBytes(value.LongLongValue());
}

bool QWFileSizeFormatter::GetObjectValue(appkit::CObjectValue* value, const std::string& text,
                                         std::string* /*error*/) const
{
    if (value != nullptr) {
        *value = appkit::CObjectValue::Text(text);
    }
    return true;
}
