/*
 * Tests the JNI helpers that convert between Java strings and native text, inside the JVM that the
 * CJvmTest fixture provides. The conversions covered are UTF-16 to wide strings and back, wide
 * strings to UTF-16, UTF-8 bytes to Java strings with ill-formed parts replaced, texts bound for C
 * strings that must refuse NUL, and file names in the JVM's file-name charset. Cases build
 * jstrings with NewJString, run a helper, and compare the UTF-16 units read back through
 * JStringUnits. LongMixed and Widen build the long input and the expected wide output. The last
 * test checks the jchar adapter's capacity rule on its own, without a JVM.
 */
#include <gtest/gtest.h>

#include <string>

#include "jnihelpers/FileName.h"
#include "jnihelpers/JStringUtf8.h"
#include "jnihelpers/JniHelpers.h"
#include "jnihelpers/testkit/JvmFixture.h"

namespace {

using jnih::CJniHelper;
using jnih::testkit::CJvmTest;
using jnih::testkit::JStringUnits;
using jnih::testkit::NewJString;

// Builds a 4096-unit valid UTF-16 text by repeating a 6-unit chunk: two ASCII letters, a Latin-1
// letter, a CJK letter and a surrogate pair.
std::u16string LongMixed()
{
    std::u16string text;
    // Stops once the text has at least 4096 units, which can be a few units past the limit.
    while (text.size() < 4096)
        text += u"ab\u00e9\u4e2d\U0001F600";
    // 4096 = 682 × 6 + 4, so with this chunk the cut falls right after the CJK letter.
    text.resize(4096);
    // If the cut ever left a high surrogate at the end, it is turned into 'z' so that the text
    // stays valid UTF-16.
    if (text.back() >= 0xD800 && text.back() < 0xDC00)
        text.back() = u'z';
    return text;
}

// Gives the wide string expected from valid UTF-16 units. A high surrogate and the unit after it
// merge into one code point, and every other unit is copied as it is. This needs a wchar_t that
// holds values above 0xFFFF, which the last check of JavaToWideAndBack asserts.
std::wstring Widen(const std::u16string& units)
{
    std::wstring wide;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size()) {
            // The next unit is consumed without checking that it is a low surrogate. Callers pass
            // only valid units. Example: 0xD83D, 0xDE00 gives 0x10000 + (0x03D << 10) + 0x200 =
            // 0x10000 + 0xF400 + 0x200 = 0x1F600.
            wide += static_cast<wchar_t>(0x10000 + ((u & 0x3FF) << 10) + (units[++i] & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(u);
        }
    }
    return wide;
}

// One case of JavaToWideAndBack: the label shown by SCOPED_TRACE, the UTF-16 units put into the
// Java string, and whether they are well-formed.
struct SJavaToWide {
    const char* what;
    std::u16string units;
    bool valid; // false: the conversion fails and gives an empty string
};

// The fixture's env member is the JNIEnv used for every JNI call in these tests.
class StringConversion : public CJvmTest {};

TEST_F(StringConversion, JavaToWideAndBack)
{
    // The invalid cases place lone surrogates at the start, in the middle and at the end. "pair,
    // then low" shows that a complete pair does not excuse a low surrogate after it.
    const SJavaToWide cases[] = {
        {"ASCII", u"plain text", true},
        {"BMP", u"\u00e9t\u00e9 \u4e2d\u6587 \uffff", true},
        {"pair", u"\xD83D\xDE00", true},
        {"pair inside", u"a\xD83D\xDE00z", true},
        {"empty", u"", true},
        {"4096 mixed", LongMixed(), true},
        {"lone high at end", u"ab\xD83D", false},
        {"lone low", u"a\xDE00z", false},
        {"high then letter", u"\xD83Dz", false},
        {"high, high, low", u"\xD83D\xD83D\xDE00", false},
        {"pair, then low", u"\xD83D\xDE00\xDE00", false},
        {"lone low first",
         u"\xDE00"
         u"ab",
         false},
    };
    for (const SJavaToWide& c : cases) {
        SCOPED_TRACE(c.what);
        jstring s = NewJString(env, c.units);
        const opl::CStrW wide = CJniHelper::JString2CStrW(env, s);
        const std::wstring got(wide.Get(), wide.Length());
        // Ill-formed input must give an empty result as a whole, never the converted part before
        // the bad unit.
        EXPECT_EQ(got, c.valid ? Widen(c.units) : L"");
        if (c.valid) {
            // Only valid input is converted back, and it must give the same units, so pairs merged
            // on the way in are split again on the way out.
            jstring back = CJniHelper::CStrW2JString(env, wide);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(JStringUnits(env, back), c.units);
            // Each iteration deletes its local references so that the loop does not keep them
            // alive until the test ends.
            env->DeleteLocalRef(back);
        }
        env->DeleteLocalRef(s);
    }
    // Checks Widen itself, so that the expected values above rest on a merge that is known to be
    // right.
    EXPECT_EQ(Widen(u"\xD83D\xDE00"), std::wstring(1, static_cast<wchar_t>(0x1F600)));
}

TEST_F(StringConversion, NullArgumentsGiveEmptyResults)
{
    // A null jstring, or a null env as well, gives an empty wide string. A null env when
    // converting the other way gives a null jstring.
    EXPECT_EQ(CJniHelper::JString2CStrW(env, nullptr).Length(), 0u);
    EXPECT_EQ(CJniHelper::JString2CStrW(nullptr, nullptr).Length(), 0u);
    EXPECT_EQ(CJniHelper::CStrW2JString(nullptr, opl::CStrW(L"x")), nullptr);
}

TEST_F(StringConversion, WideToJavaEdges)
{
    struct SCase {
        const char* what;
        std::wstring wide;
        std::u16string units;
    };
    // A value past U+10FFFF, or a negative one, empties the whole result, yet the result is a
    // non-null jstring. A surrogate value is passed through as a lone unit. U+10FFFF gives the
    // pair 0xD800 + (0xFFFFF >> 10) = 0xDBFF and 0xDC00 + 0x3FF = 0xDFFF.
    const SCase cases[] = {
        {"beyond U+10FFFF", std::wstring{L'a', static_cast<wchar_t>(0x110000)}, u""},
        {"negative unit", std::wstring{static_cast<wchar_t>(-1)}, u""},
        {"surrogate value passes", std::wstring{static_cast<wchar_t>(0xD800), L'b'},
         u"\xD800"
         u"b"},
        {"U+10FFFF", std::wstring{static_cast<wchar_t>(0x10FFFF)}, u"\xDBFF\xDFFF"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The CStrW gets its explicit length, so the test does not depend on how a terminator is
        // found.
        jstring s = CJniHelper::CStrW2JString(env, opl::CStrW(c.wide.c_str(), c.wide.size()));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(JStringUnits(env, s), c.units);
        env->DeleteLocalRef(s);
    }
}

// Each ill-formed part of the bytes is one U+FFFD: a byte that cannot begin a sequence, or the
// longest start of one that the next byte cannot continue.
TEST_F(StringConversion, Utf8ToJavaReplacesIllFormedParts)
{
    struct SCase {
        const char* what;
        std::string bytes;
        std::u16string units;
    };
    // Examples of the rule above. In "\xE0\x80\x80", E0 cannot be continued by 80, so it is one
    // part and each 80 is another, which makes three. F4 90 is refused because F4 only continues
    // with 80 to 8F. "cut at the end" stops a valid four-byte start short, which gives a single
    // U+FFFD.
    const SCase cases[] = {
        {"empty", "", u""},
        {"one to four bytes", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", u"a\u00e9\u4e2d\U0001F600"},
        {"limits", "\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", u"\x7F\u0080\uFFFF\U0010FFFF"},
        {"a NUL byte is kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"overlong NUL", "\xC0\x80 \xFF", u"\uFFFD\uFFFD \uFFFD"},
        {"overlong three bytes", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80x", u"\uFFFD\uFFFD\uFFFDx"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lead F5 and up", "\xF5\xF8\xFE", u"\uFFFD\uFFFD\uFFFD"},
        {"lone continuation",
         "a\x80\xBF"
         "b",
         u"a\uFFFD\uFFFDb"},
        {"cut at the end", "a\xF0\x9F\x98", u"a\uFFFD"},
        {"cut before a letter", "\xE4\xB8z\xC3", u"\uFFFDz\uFFFD"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        jstring s = CJniHelper::Utf8ToJString(env, c.bytes.data(), c.bytes.size());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(JStringUnits(env, s), c.units);
        env->DeleteLocalRef(s);
    }
    // Without an env there is no Java string, so the result is null.
    EXPECT_EQ(CJniHelper::Utf8ToJString(nullptr, "x", 1), nullptr);
}

// A text that a C string will carry: a U+0000 is refused with 0x1004 and the text's name (never
// cut), a lone surrogate is refused as UTF-8 and empty as a wide string, a null string is empty.
TEST_F(StringConversion, TextsForCStringsRefuseNul)
{
    using jnih::EJStringUtf8;
    // Expected results of the four conversions that are checked for each text: JStringToUtf8,
    // JString2Utf8, JString2CStrW with a name, and RefuseNul.
    struct SCase {
        const char* what;
        std::u16string units;
        bool null;
        EJStringUtf8 result;
        std::string utf8;    // on success
        long long code;      // of JString2Utf8
        const wchar_t* info; // its info line, or null
        long long wideCode;  // of JString2CStrW
    };
    // "NUL at the end" is refused as well, so the check covers every unit and not only the ones
    // before the last. The lone surrogates fail only as UTF-8: their wideCode is 0.
    const SCase cases[] = {
        {"ASCII", u"/tmp/a b", false, EJStringUtf8::kOk, "/tmp/a b", 0, nullptr, 0},
        {"BMP and a pair", u"\u00e9\xD83D\xDE00", false, EJStringUtf8::kOk, "\xC3\xA9\xF0\x9F\x98\x80", 0, nullptr, 0},
        {"empty", u"", false, EJStringUtf8::kOk, "", 0, nullptr, 0},
        {"null", u"", true, EJStringUtf8::kNull, "", 0, nullptr, 0},
        {"NUL inside", std::u16string(u"/tmp/a\0b", 8), false, EJStringUtf8::kHoldsNul, "", 0x1004,
         L"the path holds a NUL character", 0x1004},
        {"NUL at the end", std::u16string(u"a\0", 2), false, EJStringUtf8::kHoldsNul, "", 0x1004,
         L"the path holds a NUL character", 0x1004},
        {"lone high", u"a\xD83D", false, EJStringUtf8::kIllFormed, "", 0x1001, L"the string is not valid UTF-16", 0},
        {"lone low", u"\xDE00z", false, EJStringUtf8::kIllFormed, "", 0x1001, L"the string is not valid UTF-16", 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        jstring s = c.null ? nullptr : NewJString(env, c.units);
        // The sentinel shows that JStringToUtf8 writes its output only on kOk. On every other
        // result the output keeps its old value.
        std::string core = "untouched";
        const EJStringUtf8 result = jnih::JStringToUtf8(env, s, core);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(core, result == EJStringUtf8::kOk ? c.utf8 : "untouched");

        std::string utf8 = "old";
        // The name passed here is what the info line reports. On failure the output is not
        // checked.
        const opl::RetCodeFull rc = CJniHelper::JString2Utf8(env, s, utf8, "the path");
        EXPECT_EQ(rc.Num().Value(), c.code);
        if (c.info != nullptr) {
            EXPECT_NE(std::wstring(rc.Dump()).find(c.info), std::wstring::npos) << rc.Dump();
        }
        if (rc.Succeeded()) {
            EXPECT_EQ(utf8, c.utf8);
        }

        opl::CStrW wide(L"old");
        // With a lone surrogate this call succeeds but empties the output. With NUL it fails and
        // leaves "old" in place.
        const opl::RetCodeFull wideRc = CJniHelper::JString2CStrW(env, s, wide, "the path");
        EXPECT_EQ(wideRc.Num().Value(), c.wideCode);
        // Failure keeps "old", kOk gives the widened units, and ill-formed or null input gives an
        // empty string.
        const std::wstring expected = wideRc.Failed() ? L"old" : c.result == EJStringUtf8::kOk ? Widen(c.units) : L"";
        EXPECT_EQ(std::wstring(wide.Get(), wide.Length()), expected);
        // Converting first and then applying RefuseNul must give the same code as the named
        // conversion.
        EXPECT_EQ(CJniHelper::RefuseNul(CJniHelper::JString2CStrW(env, s), "the path").Num().Value(), c.wideCode);
        // The null case holds no local reference to delete.
        if (s != nullptr)
            env->DeleteLocalRef(s);
    }

    // A text that may hold NUL keeps it.
    jstring withNul = NewJString(env, std::u16string(u"a\0b", 3));
    std::string kept;
    EXPECT_EQ(jnih::JStringToUtf8(env, withNul, kept, true), EJStringUtf8::kOk);
    EXPECT_EQ(kept, std::string("a\0b", 3));
    kept.clear();
    // A null name also lets the NUL through, and the whole three-byte text is kept.
    EXPECT_TRUE(CJniHelper::JString2Utf8(env, withNul, kept, nullptr).Succeeded());
    EXPECT_EQ(kept, std::string("a\0b", 3));
    env->DeleteLocalRef(withNul);
}

// The test JVM runs in a UTF-8 locale: file names are real UTF-8 both ways, and what UTF-8
// cannot carry is refused, never replaced.
TEST_F(StringConversion, FileNamesOfAUtf8JvmAreUtf8)
{
    using jnih::EFileName;
    struct SCase {
        const char* what;
        jstring s;
        EFileName result;
        std::string bytes;
        long long code; // of JString2FileName
    };
    const SCase cases[] = {
        {"plain", NewJString(env, u"/t/a b"), EFileName::kOk, "/t/a b", 0},
        {"beyond Latin-1", NewJString(env, u"/t/\u00e9\u20ac\U0001F600"), EFileName::kOk,
         "/t/\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0},
        {"empty", NewJString(env, u""), EFileName::kOk, "", 0},
        {"null", nullptr, EFileName::kNull, "", 0},
        {"NUL", NewJString(env, std::u16string(u"/a\0b", 4)), EFileName::kHoldsNul, "old", 0x1004},
        {"lone high surrogate", NewJString(env, u"/lone\xD800"), EFileName::kUnmappable, "old", 0x1011},
        {"lone low surrogate", NewJString(env, u"/lone\xDC00x"), EFileName::kUnmappable, "old", 0x1011},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = "old";
        EXPECT_EQ(jnih::JStringToFileName(env, c.s, bytes), c.result);
        // JStringToFileName writes only on kOk.
        EXPECT_EQ(bytes, c.result == EFileName::kOk ? c.bytes : "old");
        std::string viaHelper = "old";
        const opl::RetCodeFull rc = CJniHelper::JString2FileName(env, c.s, viaHelper, "the path");
        EXPECT_EQ(rc.Num().Value(), c.code);
        // On failure the helper leaves "old", as the cases' bytes say. A null string is a success
        // with an empty result.
        EXPECT_EQ(viaHelper, c.bytes);
        // The refusal names both the text and the file-name charset.
        if (c.code == 0x1011) {
            const std::wstring dump = rc.Dump();
            EXPECT_NE(dump.find(L"the path cannot be written in the file-name charset UTF-8"), std::wstring::npos);
        }
        if (c.result == EFileName::kOk) {
            EFileName why = EFileName::kFailed;
            // A name that converts to bytes must convert back to the same UTF-16 units.
            jstring back = jnih::FileNameToJString(env, bytes.data(), bytes.size(), &why);
            EXPECT_EQ(why, EFileName::kOk);
            EXPECT_EQ(JStringUnits(env, back), JStringUnits(env, c.s));
        }
    }
    EXPECT_EQ(jnih::FileNameCharset(), "UTF-8");

    // Bytes that are not UTF-8 name a file that no Java string names.
    for (const std::string bytes : {"/\xE9", "/\xC0\x80", "/\xED\xA0\x80", "/\xF4\x90\x80\x80", "/\xC3"}) {
        SCOPED_TRACE(bytes);
        EFileName why = EFileName::kOk;
        EXPECT_EQ(jnih::FileNameToJString(env, bytes.data(), bytes.size(), &why), nullptr);
        EXPECT_EQ(why, EFileName::kUnmappable);
    }
}

// Runs without a JVM.
TEST(CharAdapter, KeepsAllUnitsOfItsCapacity)
{
    jnih::CDestRawStrAdapterJchar adapter;
    adapter.SetCapacity(3);
    EXPECT_TRUE(adapter.Append('a'));
    EXPECT_TRUE(adapter.Append('b'));
    EXPECT_TRUE(adapter.Append('c'));
    // A capacity of 3 accepts exactly three units and refuses the fourth.
    EXPECT_FALSE(adapter.Append('d'));
    EXPECT_EQ(adapter.Length(), 3u);
    // The terminator sits at index 3, just past the capacity, so the capacity does not include it.
    EXPECT_EQ(adapter.Get()[3], 0);
    // Setting the capacity again empties the adapter, and a capacity of 0 refuses every unit.
    adapter.SetCapacity(0);
    EXPECT_FALSE(adapter.Append('a'));
    EXPECT_EQ(adapter.Length(), 0u);
}

} // namespace
