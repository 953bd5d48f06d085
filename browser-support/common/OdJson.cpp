/*
 * Implements the jsonxx model by keeping one nlohmann::json in each Value, Object and Array.
 * MakeNumber normalises numbers on the way in, and the As specialisations read values back,
 * throwing std::out_of_range on a type mismatch. Parsing first screens the text with ExceedsLimits
 * and only then runs the non-throwing nlohmann parser. An unset Value is held as a discarded json,
 * and Stored turns it into null whenever it is written or placed into a container.
 */
#include "browser-support/common/OdJson.h"

#include <cmath>
#include <utility>

namespace jsonxx {

namespace {

const nlohmann::json& NullJson()
{
    // A single shared null, returned by reference, so that Stored can hand out a reference even
    // for an unset value.
    static const nlohmann::json null;
    return null;
}

// An indent of -1 gives the compact form with no added whitespace, and non-ASCII characters are
// written as raw UTF-8.
std::string Write(const nlohmann::json& json)
{
    // Strings of the system are UTF-8; a stray invalid byte is written as U+FFFD, never refused.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

[[noreturn]] void ThrowWrongType()
{
    throw std::out_of_range("JSON value is not of the requested type");
}

// Whether a text nests deeper than maxDepth or holds more than maxValues values, counting
// brackets and separators outside strings (each value but the first follows a '[', ',' or ':',
// so their count bounds the values). Exact enough for valid JSON; for other text any answer
// will do, since the parser refuses it anyway.
bool ExceedsLimits(std::string_view text, int maxDepth, long maxValues)
{
    // [1,[2]] reaches depth 2, and values goes 1, 2 at the first bracket, 3 at the comma and 4 at
    // the inner bracket: the outer array, 1, the inner array and 2. A ':' also counts, so {"a":1}
    // counts 3.
    int depth = 0;
    long values = 1;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > maxDepth || ++values > maxValues)
                return true;
        } else if (c == ']' || c == '}')
            --depth;
        else if ((c == ',' || c == ':') && ++values > maxValues)
            return true;
    }
    return false;
}

nlohmann::json MakeNumber(long double value)
{
    // 2^63 and 2^64 are exact in long double; whole numbers in range stay integers.
    constexpr long double kTwoTo63 = 9223372036854775808.0L;
    constexpr long double kTwoTo64 = 18446744073709551616.0L;
    // 3.0 becomes the integer 3 and 1e19 an unsigned integer; 2.5 and -1e19 stay doubles, and NaN
    // and the infinities go straight to double.
    if (std::isfinite(value) && value == std::trunc(value)) {
        if (value >= -kTwoTo63 && value < kTwoTo63)
            return nlohmann::json(static_cast<std::int64_t>(value));
        if (value >= 0 && value < kTwoTo64)
            return nlohmann::json(static_cast<std::uint64_t>(value));
    }
    return nlohmann::json(static_cast<double>(value));
}

} // namespace

// Discarded marks the unset state: type() reports it as kUnset and json() writes null.
Value::Value() : m_json(nlohmann::json::value_t::discarded)
{
}

Value::Value(Null) : m_json(nullptr)
{
}

Value::Value(bool value) : m_json(value)
{
}

// A null pointer becomes JSON null rather than a string.
Value::Value(const char* value) : m_json(value == nullptr ? nlohmann::json(nullptr) : nlohmann::json(value))
{
}

Value::Value(std::string value) : m_json(std::move(value))
{
}

Value::Value(long double value) : m_json(MakeNumber(value))
{
}

Value::Value(double value) : m_json(MakeNumber(value))
{
}

Value::Value(const Array& value) : m_json(value.m_json)
{
}

Value::Value(const Object& value) : m_json(value.m_json)
{
}

Value::Value(FromJson, const nlohmann::json& json) : m_json(json)
{
}

Value::Type Value::type() const
{
    switch (m_json.type()) {
    case nlohmann::json::value_t::null:
        return Type::kNull;
    case nlohmann::json::value_t::boolean:
        return Type::kBoolean;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        return Type::kNumber;
    case nlohmann::json::value_t::string:
        return Type::kString;
    case nlohmann::json::value_t::array:
        return Type::kArray;
    case nlohmann::json::value_t::object:
        return Type::kObject;
    default:
        return Type::kUnset;
    }
}

bool Value::parse(std::string_view text)
{
    // The value is reset first, so every refused text, including one stopped by the limits, leaves
    // the value unset.
    m_json = nlohmann::json(nlohmann::json::value_t::discarded);
    if (ExceedsLimits(text, kMaxParseDepth, kMaxParseValues))
        return false;
    // Without exceptions a refused text comes back discarded; the lexer refuses ill-formed UTF-8,
    // lone surrogate escapes and numbers beyond double range.
    m_json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    return !m_json.is_discarded();
}

std::string Value::json() const
{
    return Write(Stored());
}

const nlohmann::json& Value::Stored() const
{
    return m_json.is_discarded() ? NullJson() : m_json;
}

template <>
Value Value::As<Value>(const nlohmann::json& json)
{
    return Value(FromJson{}, json);
}

template <>
Null Value::As<Null>(const nlohmann::json& json)
{
    if (!json.is_null())
        ThrowWrongType();
    return Null{};
}

template <>
Boolean Value::As<Boolean>(const nlohmann::json& json)
{
    if (!json.is_boolean())
        ThrowWrongType();
    return json.get<bool>();
}

template <>
Number Value::As<Number>(const nlohmann::json& json)
{
    // Each of the three stored number kinds is read in its own type before widening to Number, so
    // integers are never rounded through double first.
    switch (json.type()) {
    case nlohmann::json::value_t::number_integer:
        return static_cast<Number>(json.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
        return static_cast<Number>(json.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
        return static_cast<Number>(json.get<double>());
    default:
        ThrowWrongType();
    }
}

template <>
String Value::As<String>(const nlohmann::json& json)
{
    if (!json.is_string())
        ThrowWrongType();
    return json.get_ref<const std::string&>();
}

template <>
Array Value::As<Array>(const nlohmann::json& json)
{
    if (!json.is_array())
        ThrowWrongType();
    Array array;
    // The array takes a full copy of the json, so later changes to it never reach the source
    // value.
    array.m_json = json;
    return array;
}

template <>
Object Value::As<Object>(const nlohmann::json& json)
{
    if (!json.is_object())
        ThrowWrongType();
    Object object;
    object.m_json = json;
    return object;
}

// Starts as an empty object, so json() of a fresh Object writes {} rather than null.
Object::Object() : m_json(nlohmann::json::object())
{
}

std::size_t Object::size() const
{
    return m_json.size();
}

bool Object::empty() const
{
    return m_json.empty();
}

void Object::import(const std::string& key, const Value& value)
{
    // operator[] creates the member or overwrites it, and Stored makes an unset value a null
    // member.
    m_json[key] = value.Stored();
}

std::string Object::json() const
{
    return Write(m_json);
}

Array::Array() : m_json(nlohmann::json::array())
{
}

std::size_t Array::size() const
{
    return m_json.size();
}

bool Array::empty() const
{
    return m_json.empty();
}

void Array::import(const Value& value)
{
    // Appends a copy; an unset value becomes a null element.
    m_json.push_back(value.Stored());
}

std::string Array::json() const
{
    return Write(m_json);
}

} // namespace jsonxx
