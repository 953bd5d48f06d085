#pragma once
// The object value of a control (nothing, a number or a text) and the formatter that turns it
// into the text the control shows.

#include <string>
#include <variant>

namespace appkit {

class CObjectValue {
public:
    CObjectValue() = default;
    static CObjectValue Number(long long number)
    {
        CObjectValue value;
        value.m_Value.emplace<long long>(number);
        return value;
    }
    static CObjectValue Text(std::string text)
    {
        CObjectValue value;
        value.m_Value.emplace<std::string>(std::move(text));
        return value;
    }

    bool IsNil() const { return std::holds_alternative<std::monostate>(m_Value); }
    bool IsNumber() const { return std::holds_alternative<long long>(m_Value); }
    bool IsText() const { return std::holds_alternative<std::string>(m_Value); }
    // A number as it is; a text read as a leading decimal integer after blanks (0 when it holds
    // none, the nearest limit when it overflows); nil gives 0.
    long long LongLongValue() const;
    // A number in decimal, a text as it is, nil as "".
    std::string Description() const;

private:
    std::variant<std::monostate, long long, std::string> m_Value;
};

class CFormatter {
public:
    virtual ~CFormatter() = default;
    virtual std::string StringForObjectValue(const CObjectValue& value) const = 0;
    // Reads the text a user typed back into an object value; false with *error set when it
    // cannot (error may be null).
    virtual bool GetObjectValue(CObjectValue* value, const std::string& text, std::string* error) const = 0;
};

} // namespace appkit
