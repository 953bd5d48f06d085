/*
 * Checks the text that a failed UTF conversion leaves in its result. Each test drives a decoder
 * and an encoder through CConvT::stPump, either directly or through CStrConv, and compares DumpOf
 * with an expected dump. UtfDump and UnknownDump build that dump line by line: the code, the
 * system number, the failure kind, which side stopped the pump, and the names of the source,
 * decoder, encoder and destination. The last test uses a destination that stores nothing and only
 * counts the units the UTF-8 encoder puts.
 */
#include <string>

#include <gtest/gtest.h>

#include "opl/encode/StrConv.h"
#include "opl/encode/Utf.h"
#include "opl/encode/tests/TestText.h"

namespace {

using encode_test::DumpOf;
using encode_test::StrA;
using encode_test::StrW;
using opl::CStrA;
using opl::CStrConv;
using opl::CStrW;
using opl::RetCodeFull;
namespace utf = opl::utf;

// The dump of a failed UTF conversion: code, the general system error, then the first line
// and the seven lines that name the parts.
std::string UtfDump(const std::string& codeLine, const std::string& firstLine, const std::string& returnedBy,
                    const std::string& source, const std::string& decoder, const std::string& encoder,
                    const std::string& destination)
{
    // The system line is 14 because a failed code recorded on a fresh information object with no
    // system number gets the general error. Both swap lines are fixed at No, since every
    // conversion checked with this helper expects No on both sides.
    return "PI: " + codeLine + "\nSYS: 14 - Bad address\n{\n  " + firstLine + "\n  Returned by:      " + returnedBy +
           "\n  Source:           " + source + "\n  Source swap:      No\n  Decoder:          " + decoder +
           "\n  Encoder:          " + encoder + "\n  Destination swap: No\n  Destination:      " + destination +
           "\n}\n";
}

const std::string kIllegal = "0x1004 - O_E_INVALID_PARAMETER: Invalid parameter.";
// Incomplete input is reported with the not-found code, not with the invalid-parameter code used
// for illegal input.
const std::string kIncomplete = "0x100C - O_E_NOT_FOUND: Object not found";

TEST(UtfPump, DumpOfIllegalUtf8Input)
{
    CStrW dst;
    RetCodeFull rc = CStrConv::Utf8ToUtfW(StrA("\xC0\x80"), dst);
    EXPECT_EQ(DumpOf(rc), UtfDump(kIllegal, "UTF: Illegal Input", "Source", "CSourceStrT (1 byte chars)",
                                  "CDecodeUtf8T", "CEncodeUtf32T", "CDestinationStrT (4 byte chars)"));
}

TEST(UtfPump, DumpOfIncompleteUtf8Input)
{
    CStrW dst;
    RetCodeFull rc = CStrConv::Utf8ToUtfW(StrA("\xC3"), dst);
    EXPECT_EQ(DumpOf(rc), UtfDump(kIncomplete, "UTF: Incomplete Input", "Source", "CSourceStrT (1 byte chars)",
                                  "CDecodeUtf8T", "CEncodeUtf32T", "CDestinationStrT (4 byte chars)"));
}

TEST(UtfPump, DumpOfWideUnitsTheEncoderRefuses)
{
    CStrA dst;
    // The 32-bit decoder passes this unit on and the UTF-8 encoder rejects it, so the dump names
    // Destination as the side that returned.
    RetCodeFull rc = CStrConv::UtfWToUtf8(StrW(L"a\xD800"), dst);
    EXPECT_EQ(DumpOf(rc), UtfDump(kIllegal, "UTF: Illegal Input", "Destination", "CSourceStrT (4 byte chars)",
                                  "CDecodeUtf32T", "CEncodeUtf8T", "CDestinationStrT (1 byte chars)"));
}

TEST(UtfPump, DumpOfWideUnitsTheDecoderRefuses)
{
    CStrA dst;
    std::wstring text = L"a";
    // The cast yields a wide unit that the 32-bit decoder itself rejects before the encoder sees
    // it, so Source is named.
    text += static_cast<wchar_t>(0xFFFFFFFFu);
    RetCodeFull rc = CStrConv::UtfWToUtf8(StrW(text), dst);
    EXPECT_EQ(DumpOf(rc), UtfDump(kIllegal, "UTF: Illegal Input", "Source", "CSourceStrT (4 byte chars)",
                                  "CDecodeUtf32T", "CEncodeUtf8T", "CDestinationStrT (1 byte chars)"));
}

TEST(UtfPump, DumpOfInsufficientOutput)
{
    // An encoder that was never given a destination.
    CStrConv::CUtf8ToWDecoder decoder;
    CStrA src("a");
    decoder.SetSource(src);
    CStrConv::CUtf8ToWEncoder encoder;
    // Without SetDestination the encoder has nowhere to put 'a', which the pump reports as
    // insufficient output from the destination side.
    RetCodeFull rc = utf::CConvT<CStrConv::CUtf8ToWDecoder, CStrConv::CUtf8ToWEncoder, 1, 4>::stPump(decoder, encoder);
    EXPECT_EQ(DumpOf(rc), UtfDump("0x1003 - O_E_INSUFFICIENT_BUFFER: Insufficient size of the buffer.",
                                  "UTF: Insufficient Output", "Destination", "CSourceStrT (1 byte chars)",
                                  "CDecodeUtf8T", "CEncodeUtf32T", "CDestinationStrT (4 byte chars)"));
}

TEST(UtfPump, DumpOfOutputOverflow)
{
    // Wide units passed unchanged into a byte string: the first above 255 does not fit.
    using Decoder = utf::CDecodeUtf32T<utf::CSourceStrT<CStrW>>;
    using Encoder = utf::CEncodeUtf32T<utf::CDestinationStrT<CStrA>>;
    Decoder decoder;
    CStrW src(L"ab\u0100c");
    decoder.SetSource(src);
    CStrA dst;
    Encoder encoder;
    encoder.SetDestination(dst);
    // Trace: 'a' and 'b' fit in one byte each and are written; 0x100 is 256, one above the largest
    // byte value, so the encoder stops with an overflow.
    RetCodeFull rc = utf::CConvT<Decoder, Encoder, 4, 1>::stPump(decoder, encoder);
    EXPECT_EQ(DumpOf(rc), UtfDump("0x1008 - O_E_OVERFLOW_ERROR: An arithmetic overflow.", "UTF: Output Overflow",
                                  "Destination", "CSourceStrT (4 byte chars)", "CDecodeUtf32T", "CEncodeUtf32T",
                                  "CDestinationStrT (1 byte chars)"));
    EXPECT_EQ(encode_test::BytesOf(dst), "ab"); // the pump itself does not undo what it put
}

// A source of another kind that plugs into the same pump: it yields its units, then a
// value that is no result the pump knows.
struct CScriptedSource {
    static constexpr unsigned long kUnitBytes = 2;
    const int* units = nullptr;
    // Returns each scripted unit and advances; at the first 0 it stays put and returns -7, a value
    // outside the results the pump knows.
    int Get() { return *units == 0 ? -7 : *units++; }
    static const char* stSourceName() { return "CScriptedSource"; }
    static const char* stSourceSwap() { return "Yes"; }
};

std::string UnknownDump(const char* firstLine)
{
    return std::string("PI: 0x1001 - O_E_FAILURE: General unspecified error.\nSYS: 14 - Bad address\n{\n  ") +
           firstLine +
           "\n  Returned by:      Source\n  Source:           CScriptedSource (2 byte chars)\n  Source swap:      "
           "Yes\n  Decoder:          CDecodeUtf8T\n  Encoder:          CEncodeUtf32T\n  Destination swap: No\n  "
           "Destination:      CDestinationStrT (4 byte chars)\n}\n";
}

TEST(UtfPump, UnknownSourceValueIsReportedWithItsNumber)
{
    using Decoder = utf::CDecodeUtf8T<CScriptedSource>;
    // Each row is read up to its first 0; the later zeros only fill the row.
    const int scripts[][3] = {
        {'a', 0, 0},  // the value arrives where a lead byte is expected
        {0xC3, 0, 0}, // and inside a sequence: the decoder passes the source's value on
    };
    for (const auto& script : scripts) {
        Decoder decoder;
        decoder.units = script;
        CStrW dst;
        CStrConv::CUtf8ToWEncoder encoder;
        encoder.SetDestination(dst);
        RetCodeFull rc = utf::CConvT<Decoder, CStrConv::CUtf8ToWEncoder, 2, 4>::stPump(decoder, encoder);
        // The unknown value becomes O_E_FAILURE with its number in the text, and the dump shows
        // the source's own name and its swap answer Yes.
        EXPECT_EQ(DumpOf(rc), UnknownDump("UTF: Unknown Error -7"));
    }
}

TEST(UtfPump, CountingDestinationCountsUnits)
{
    CStrConv::CFakeDstStrT<char> counter;
    CStrConv::CWToUtf8Encoder::TRebindT<CStrConv::CFakeDstStrT<char>> encoder;
    encoder.SetDestination(counter);
    for (int cp : {0x41, 0xE9, 0x20AC, 0x1F600})
        EXPECT_EQ(encoder.Put(cp), 0);
    // UTF-8 lengths of the four code points: one byte below 0x80, two below 0x800, three below
    // 0x10000, four above.
    EXPECT_EQ(counter.Length(), 1u + 2u + 3u + 4u);
    // 0x110000 is past the last Unicode code point, so Put refuses it and counts nothing, and the
    // length stays 10.
    EXPECT_EQ(encoder.Put(0x110000), utf::kIllegalInput);
    EXPECT_EQ(counter.Length(), 10u);
}

} // namespace
