#pragma once

// The bridge's JSON value model: a thin layer over nlohmann::json offering exactly what the
// JSON-RPC layer and its servants use (values of the six JSON types plus "unset", objects whose
// keys are kept and written in byte order, arrays, a strict parser and a compact writer).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace jsonxx {

using Number = long double;
using String = std::string;
using Boolean = bool;
struct Null {};

class Array;
class Object;

// Deepest nesting of arrays and objects that a parsed text may have; deeper texts are refused
// before any value is built, since copying and writing values recurse.
inline constexpr int kMaxParseDepth = 200;
// Most values (and object members) a parsed text may hold; a text with more is refused before
// any value is built, since each value costs far more memory than its text.
inline constexpr long kMaxParseValues = 10000;

// One JSON value, or unset (a default-constructed value that nothing was put into yet).
// Whole numbers are kept as 64-bit integers so that they are written without a fraction.
class Value {
public:
    enum class Type { kUnset, kNull, kBoolean, kNumber, kString, kArray, kObject };

    Value();
    Value(Null);
    Value(bool value);
    Value(const char* value);
    Value(std::string value);
    template <std::integral T>
    requires(!std::same_as<T, bool>) Value(T value) : m_json(MakeInteger(value)) {}
    Value(long double value);
    Value(double value);
    Value(const Array& value);
    Value(const Object& value);

    Type type() const;

    // is<T>: T is Null, Boolean, Number, String, Array or Object.
    template <typename T>
    bool is() const
    {
        return IsA<T>(m_json);
    }

    // get<T>: a copy of the value as T; throws std::out_of_range when the value is not a T.
    // get<Number> is exact for every whole number that was stored as a 64-bit integer.
    template <typename T>
    T get() const
    {
        return As<T>(m_json);
    }

    // Makes this value a copy of the given one (an object, a string, true, null ...).
    template <typename T>
    void import(const T& value)
    {
        *this = Value(value);
    }

    // Replaces the value by the one standard JSON text holds. A text that is not JSON, is not
    // valid UTF-8, holds a number out of range, nests deeper than kMaxParseDepth or holds more
    // than kMaxParseValues values leaves the value unset and answers false.
    bool parse(std::string_view text);

    // Compact text form in UTF-8, object members in byte order of their keys; "null" while unset.
    std::string json() const;

private:
    friend class Array;
    friend class Object;

    struct FromJson {};
    Value(FromJson, const nlohmann::json& json);

    template <typename T>
    static bool IsA(const nlohmann::json& json)
    {
        if constexpr (std::same_as<T, Value>)
            return !json.is_discarded();
        else if constexpr (std::same_as<T, Null>)
            return json.is_null();
        else if constexpr (std::same_as<T, Boolean>)
            return json.is_boolean();
        else if constexpr (std::same_as<T, Number>)
            return json.is_number();
        else if constexpr (std::same_as<T, String>)
            return json.is_string();
        else if constexpr (std::same_as<T, Array>)
            return json.is_array();
        else {
            static_assert(std::same_as<T, Object>, "not a type of the JSON model");
            return json.is_object();
        }
    }
    template <typename T>
    static T As(const nlohmann::json& json);

    template <std::integral T>
    static nlohmann::json MakeInteger(T value)
    {
        if constexpr (std::signed_integral<T>)
            return nlohmann::json(static_cast<std::int64_t>(value));
        else
            return nlohmann::json(static_cast<std::uint64_t>(value));
    }
    // The json form of a value that becomes a member or element: unset is stored as null.
    const nlohmann::json& Stored() const;

    nlohmann::json m_json; // discarded while unset
};

// A JSON object: unique keys, kept and written in ascending byte order.
class Object {
public:
    Object();

    std::size_t size() const;
    bool empty() const;

    // has<T>: the member exists and is a T; has<Value>: the member exists, whatever its type.
    template <typename T>
    bool has(const std::string& key) const;

    // get<T>: a copy of the member as T; throws std::out_of_range unless has<T>(key).
    template <typename T>
    T get(const std::string& key) const;

    // Sets a member; a member set again replaces the earlier value.
    void import(const std::string& key, const Value& value);

    std::string json() const;

private:
    friend class Value;

    nlohmann::json m_json;
};

// A JSON array.
class Array {
public:
    Array();

    std::size_t size() const;
    bool empty() const;

    // has<T>: element i exists and is a T; has<Value>: element i exists.
    template <typename T>
    bool has(std::size_t index) const;

    // get<T>: a copy of element i as T; throws std::out_of_range unless has<T>(index).
    template <typename T>
    T get(std::size_t index) const;

    // Appends an element.
    void import(const Value& value);

    std::string json() const;

private:
    friend class Value;

    nlohmann::json m_json;
};

template <>
Value Value::As<Value>(const nlohmann::json& json);
template <>
Null Value::As<Null>(const nlohmann::json& json);
template <>
Boolean Value::As<Boolean>(const nlohmann::json& json);
template <>
Number Value::As<Number>(const nlohmann::json& json);
template <>
String Value::As<String>(const nlohmann::json& json);
template <>
Array Value::As<Array>(const nlohmann::json& json);
template <>
Object Value::As<Object>(const nlohmann::json& json);

template <typename T>
bool Object::has(const std::string& key) const
{
    auto it = m_json.find(key);
    return it != m_json.end() && Value::IsA<T>(*it);
}

template <typename T>
T Object::get(const std::string& key) const
{
    auto it = m_json.find(key);
    if (it == m_json.end())
        throw std::out_of_range("JSON object has no member of that name");
    return Value::As<T>(*it);
}

template <typename T>
bool Array::has(std::size_t index) const
{
    return index < m_json.size() && Value::IsA<T>(m_json[index]);
}

template <typename T>
T Array::get(std::size_t index) const
{
    if (index >= m_json.size())
        throw std::out_of_range("JSON array has no element at that index");
    return Value::As<T>(m_json[index]);
}

} // namespace jsonxx
