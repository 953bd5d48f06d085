/*
 * Reads a control's value back as an integer or as text, the value being nothing, a number or a
 * text held in a std::variant; a text is parsed by hand so that overflow clamps to a limit instead
 * of failing.
 */
#include "platform/appkit/ObjectValue.h"

#include <cctype>
#include <climits>

namespace appkit {

long long CObjectValue::LongLongValue() const
{
    if (const long long* number = std::get_if<long long>(&m_Value)) {
        return *number;
    }
    const std::string* text = std::get_if<std::string>(&m_Value);
    if (text == nullptr) {
        return 0;
    }
    size_t at = 0;
    while (at < text->size() && std::isspace(static_cast<unsigned char>((*text)[at]))) {
        ++at;
    }
    bool negative = false;
    if (at < text->size() && ((*text)[at] == '-' || (*text)[at] == '+')) {
        negative = (*text)[at] == '-';
        ++at;
    }
    unsigned long long magnitude = 0;
    // A negative number may reach one past LLONG_MAX, since LLONG_MIN has the larger magnitude.
    const unsigned long long limit = negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
    for (; at < text->size() && std::isdigit(static_cast<unsigned char>((*text)[at])); ++at) {
        const unsigned digit = static_cast<unsigned>((*text)[at] - '0');
        // This is magnitude * 10 + digit > limit, tested by division so the check itself cannot
        // overflow.
        if (magnitude > (limit - digit) / 10) {
            return negative ? LLONG_MIN : LLONG_MAX;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        // A magnitude equal to limit cannot be negated as a long long, so "-9223372036854775808"
        // returns LLONG_MIN directly.
        return magnitude == limit ? LLONG_MIN : -static_cast<long long>(magnitude);
    }
    return static_cast<long long>(magnitude);
}

std::string CObjectValue::Description() const
{
    if (const long long* number = std::get_if<long long>(&m_Value)) {
        return std::to_string(*number);
    }
    if (const std::string* text = std::get_if<std::string>(&m_Value)) {
        return *text;
    }
    return std::string();
}

} // namespace appkit
