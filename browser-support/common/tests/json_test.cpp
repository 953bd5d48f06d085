/*
 * Tests the jsonxx value model: text is parsed into Value, Object and Array and then written back
 * compactly, and the tests fix which texts are rejected and what the writer emits. A table of
 * round trips checks key order, number formats, escapes, UTF-8 checking and the depth and
 * value-count limits kMaxParseDepth and kMaxParseValues. The remaining tests use the building API.
 * import adds elements or replaces a member, get and has read entries by type, and get throws
 * std::out_of_range on a wrong type or a missing entry. An unset Value is written as null, and an
 * object stored in another is kept as its own copy.
 */
#include "browser-support/common/OdJson.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Nested(2, "1") gives [[1]], so depth counts the arrays around inner.
std::string Nested(int depth, const std::string& inner)
{
    return std::string(static_cast<std::size_t>(depth), '[') + inner +
           std::string(static_cast<std::size_t>(depth), ']');
}

// An array of count zeros: count + 1 values with the array itself.
std::string Numbers(long count)
{
    // Numbers(3) gives [0,0,0], which is three numbers plus the array, four values. Numbers(0)
    // gives [].
    std::string s = "[";
    for (long i = 0; i < count; ++i)
        s += i == 0 ? "0" : ",0";
    return s + "]";
}

// name becomes the instance suffix.
struct RoundTrip {
    const char* name;
    std::string text;
    std::string written; // empty: the text does not parse
};

void PrintTo(const RoundTrip& c, std::ostream* os)
{
    *os << c.name;
}

class JsonRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(JsonRoundTrip, ParsesAndWritesCompactly)
{
    const RoundTrip& c = GetParam();
    // A failed parse must leave the value unset and writing "null", so a rejected text leaves
    // nothing partly filled.
    jsonxx::Value value;
    const bool parsed = value.parse(c.text);
    if (c.written.empty()) {
        EXPECT_FALSE(parsed);
        EXPECT_EQ(value.type(), jsonxx::Value::Type::kUnset);
        EXPECT_EQ(value.json(), "null");
    } else {
        ASSERT_TRUE(parsed);
        EXPECT_EQ(value.json(), c.written);
    }
}

// The expected texts fix several rules. Keys are sorted by byte, so "B" comes before "a" and "a"
// before "ab", and -0 is written as 0. Parsed fractions and exponents keep a decimal point, so 1e3
// is written as 1000.0, and the last duplicate key wins. Brackets and commas inside strings count
// toward no limit. Any bad UTF-8 byte sequence, lone surrogate escape or raw control character
// rejects the whole text.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonRoundTrip,
    ::testing::Values(
        RoundTrip{"KeysInByteOrder", R"({"b":1,"B":2,"a":3,"\u00e9":4,"ab":5})",
                  "{\"B\":2,\"a\":3,\"ab\":5,\"b\":1,\"\xc3\xa9\":4}"},
        RoundTrip{"BlanksDropped", " { \"a\" : [ 1 , 2 ] } ", R"({"a":[1,2]})"},
        RoundTrip{"IntegersStayIntegers", "[-32600,0,-0,9223372036854775807,-9223372036854775808,18446744073709551615]",
                  "[-32600,0,0,9223372036854775807,-9223372036854775808,18446744073709551615]"},
        RoundTrip{"Fractions", "[1.5,2.0,1e3,-0.25]", "[1.5,2.0,1000.0,-0.25]"},
        RoundTrip{"EscapesReadAsUtf8", R"(["\u00fc\u20ac\ud83d\ude00","\"\\\/\n\t"])",
                  "[\"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\",\"\\\"\\\\/\\n\\t\"]"},
        RoundTrip{"RawUtf8Kept", "\"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\"",
                  "\"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\""},
        RoundTrip{"ControlCharacterEscaped", R"("\u0001\u0000")", R"("\u0001\u0000")"},
        RoundTrip{"Scalars", "[true,false,null,\"\"]", "[true,false,null,\"\"]"},
        RoundTrip{"LastDuplicateWins", R"({"a":1,"a":2})", R"({"a":2})"},
        RoundTrip{"DepthAtLimit", Nested(jsonxx::kMaxParseDepth, "1"), Nested(jsonxx::kMaxParseDepth, "1")},
        RoundTrip{"BracketsInStringsDoNotCount", "[\"" + std::string(300, '[') + "\\\"" + std::string(300, '{') + "\"]",
                  "[\"" + std::string(300, '[') + "\\\"" + std::string(300, '{') + "\"]"},
        RoundTrip{"Empty", "", ""}, RoundTrip{"OnlyBlanks", "  \n", ""}, RoundTrip{"TrailingText", "{} x", ""},
        RoundTrip{"TwoValues", "1 2", ""}, RoundTrip{"Comment", "/* c */ 1", ""}, RoundTrip{"SingleQuotes", "'a'", ""},
        RoundTrip{"TrailingComma", "[1,]", ""}, RoundTrip{"Unterminated", R"({"a":)", ""},
        RoundTrip{"NumberOutOfRange", "1e400", ""}, RoundTrip{"NegativeNumberOutOfRange", "[-1e400]", ""},
        RoundTrip{"DepthOverLimit", Nested(jsonxx::kMaxParseDepth + 1, "1"), ""},
        RoundTrip{"DeepObjectsOverLimit",
                  [] {
                      std::string s;
                      // Opens kMaxParseDepth + 1 objects, one past the limit, and the closing
                      // braces below match that count.
                      for (int i = 0; i <= jsonxx::kMaxParseDepth; ++i)
                          s += "{\"a\":";
                      s += "1";
                      s += std::string(jsonxx::kMaxParseDepth + 1, '}');
                      return s;
                  }(),
                  ""},
        RoundTrip{"ValuesAtLimit", Numbers(jsonxx::kMaxParseValues - 1), Numbers(jsonxx::kMaxParseValues - 1)},
        RoundTrip{"ValuesOverLimit", Numbers(jsonxx::kMaxParseValues), ""},
        RoundTrip{"MembersOverLimit",
                  [] {
                      std::string s = "{";
                      // With half of kMaxParseValues members, the rejection expects keys to count
                      // toward the limit as well as values. Counting values alone would stay well
                      // under it.
                      for (long i = 0; i < jsonxx::kMaxParseValues / 2; ++i)
                          s += "\"" + std::to_string(i) + "\":0,";
                      // Replaces the trailing comma with the closing brace.
                      s.back() = '}';
                      return s;
                  }(),
                  ""},
        RoundTrip{"SeparatorsInStringsDoNotCount", "[\"" + std::string(30000, ',') + "\"]",
                  "[\"" + std::string(30000, ',') + "\"]"},
        RoundTrip{"OverlongNul", "\"\xc0\x80\"", ""}, RoundTrip{"OverlongThreeBytes", "\"\xe0\x80\xaf\"", ""},
        RoundTrip{"EncodedSurrogate", "\"\xed\xa0\x80\"", ""}, RoundTrip{"AboveUnicode", "\"\xf4\x90\x80\x80\"", ""},
        RoundTrip{"LoneContinuationByte", "\"\x80\"", ""}, RoundTrip{"TruncatedSequence", "\"\xe2\x82\"", ""},
        RoundTrip{"Latin1Byte", "\"caf\xe9\"", ""}, RoundTrip{"NonAsciiOutsideString", "[1]\xc3\xbc", ""},
        RoundTrip{"LoneHighSurrogateEscape", R"("\ud800")", ""}, RoundTrip{"LoneLowSurrogateEscape", R"("\udc00")", ""},
        RoundTrip{"RawControlCharacter", "\"a\x01\"", ""}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) {
        // Instances are named after RoundTrip::name.
        return std::string(info.param.name);
    });

TEST(JsonValue, UnsetUntilSomethingIsPutIn)
{
    // A default Value has no type, which differs from null.
    jsonxx::Value value;
    EXPECT_EQ(value.type(), jsonxx::Value::Type::kUnset);
    EXPECT_FALSE(value.is<jsonxx::Null>());
    EXPECT_FALSE(value.is<jsonxx::Object>());
    value.import(jsonxx::Null{});
    EXPECT_EQ(value.type(), jsonxx::Value::Type::kNull);
    EXPECT_TRUE(value.is<jsonxx::Null>());
}

TEST(JsonValue, UnsetMemberOrElementIsStoredAsNull)
{
    jsonxx::Object object;
    // Importing an unset Value stores null, as both the has checks and the written text show.
    object.import("a", jsonxx::Value());
    EXPECT_TRUE(object.has<jsonxx::Null>("a"));
    jsonxx::Array array;
    array.import(jsonxx::Value());
    EXPECT_TRUE(array.has<jsonxx::Null>(0));
    EXPECT_EQ(object.json(), R"({"a":null})");
    EXPECT_EQ(array.json(), "[null]");
}

TEST(JsonValue, TypesAreTold)
{
    jsonxx::Value value;
    ASSERT_TRUE(value.parse(R"([null,true,1,"s",[],{}])"));
    // get<Array> returns a copy of the parsed array.
    const jsonxx::Array array = value.get<jsonxx::Array>();
    const jsonxx::Value::Type expected[] = {jsonxx::Value::Type::kNull,   jsonxx::Value::Type::kBoolean,
                                            jsonxx::Value::Type::kNumber, jsonxx::Value::Type::kString,
                                            jsonxx::Value::Type::kArray,  jsonxx::Value::Type::kObject};
    ASSERT_EQ(array.size(), 6u);
    for (std::size_t i = 0; i < array.size(); ++i) {
        EXPECT_EQ(array.get<jsonxx::Value>(i).type(), expected[i]) << i;
        EXPECT_TRUE(array.has<jsonxx::Value>(i));
    }
    EXPECT_TRUE(array.has<jsonxx::Boolean>(1));
    EXPECT_FALSE(array.has<jsonxx::Number>(1));
    EXPECT_TRUE(array.has<jsonxx::String>(3));
    // Index 6 is past the end, and has answers false there rather than throwing.
    EXPECT_FALSE(array.has<jsonxx::Value>(6));
}

TEST(JsonValue, NumbersReadExactlyAsLongDouble)
{
    jsonxx::Value value;
    ASSERT_TRUE(value.parse("[9223372036854775807,-9223372036854775808,18446744073709551615,0.5]"));
    const jsonxx::Array array = value.get<jsonxx::Array>();
    // Each element is compared with the long double literal of the same digits.
    EXPECT_EQ(array.get<jsonxx::Number>(0), 9223372036854775807.0L);
    EXPECT_EQ(array.get<jsonxx::Number>(1), -9223372036854775808.0L);
    EXPECT_EQ(array.get<jsonxx::Number>(2), 18446744073709551615.0L);
    EXPECT_EQ(array.get<jsonxx::Number>(3), 0.5L);
}

TEST(JsonValue, WholeLongDoublesAreWrittenAsIntegers)
{
    jsonxx::Array array;
    // Whole numbers within the signed or unsigned 64-bit range are written without a fraction.
    // 1e20 is above 18446744073709551615, so it is written in exponent form.
    array.import(jsonxx::Number(-32098));
    array.import(jsonxx::Number(18446744073709551615.0L));
    array.import(jsonxx::Number(-9223372036854775808.0L));
    array.import(jsonxx::Number(1e20L)); // beyond 64 bits: written as a double
    array.import(jsonxx::Number(0.25L));
    array.import(std::numeric_limits<std::uint64_t>::max());
    array.import(-5);
    EXPECT_EQ(array.json(), "[-32098,18446744073709551615,-9223372036854775808,1e+20,0.25,18446744073709551615,-5]");
}

TEST(JsonValue, NonFiniteNumberIsWrittenAsNull)
{
    jsonxx::Array array;
    // JSON has no literal for infinity or NaN, so the writer emits null for both.
    array.import(std::numeric_limits<long double>::infinity());
    array.import(std::numeric_limits<long double>::quiet_NaN());
    EXPECT_EQ(array.json(), "[null,null]");
}

TEST(JsonValue, InvalidUtf8InAStringIsReplacedWhenWritten)
{
    // The literal is split so that the \xff escape does not take in the following b as another hex
    // digit.
    jsonxx::Value value(std::string("a\xff"
                                    "b"));
    EXPECT_EQ(value.json(), "\"a\xef\xbf\xbd"
                            "b\"");
}

TEST(JsonValue, WrongTypeOrMissingMemberThrowsOutOfRange)
{
    // get does not convert between types, so reading the number 1 as a String throws.
    jsonxx::Object object;
    object.import("n", 1);
    EXPECT_THROW(object.get<jsonxx::String>("n"), std::out_of_range);
    EXPECT_THROW(object.get<jsonxx::Value>("missing"), std::out_of_range);
    jsonxx::Array array;
    EXPECT_THROW(array.get<jsonxx::Number>(0), std::out_of_range);
    // An unset value has no type, so even get<Null> throws on it.
    EXPECT_THROW(jsonxx::Value().get<jsonxx::Null>(), std::out_of_range);
}

TEST(JsonObject, MemberSetAgainReplacesTheEarlierValue)
{
    jsonxx::Object object;
    object.import("k", "first");
    // A different type replaces the earlier value under the same key, and the size stays 1.
    object.import("k", jsonxx::Array());
    EXPECT_EQ(object.size(), 1u);
    EXPECT_TRUE(object.has<jsonxx::Array>("k"));
    EXPECT_FALSE(object.has<jsonxx::String>("k"));
    EXPECT_EQ(object.json(), R"({"k":[]})");
}

TEST(JsonObject, CopiesAreIndependent)
{
    jsonxx::Object inner;
    inner.import("x", 1);
    jsonxx::Object outer;
    // import stores the object as it is at that moment. The later y does not reach outer, and the
    // z added to the copy from get does not either.
    outer.import("inner", inner);
    inner.import("y", 2);
    jsonxx::Object read = outer.get<jsonxx::Object>("inner");
    read.import("z", 3);
    EXPECT_EQ(outer.json(), R"({"inner":{"x":1}})");
    EXPECT_EQ(inner.json(), R"({"x":1,"y":2})");
}

} // namespace
