/*
 * Tests the wire format end to end: big-endian numbers, the buffer and fixed contexts,
 * length-prefixed UTF-8 strings, and argument blocks that carry primitives, arrays, structures and
 * remote references. Fixtures register two test interface types at static initialisation. CPoint
 * stands in for a generated transfer structure and serializes its fields as a nested block. Most
 * tests compare exact wire bytes written as hex, then pop the values back and check both the
 * values and the error-frame lines reported on failure. A fake session resolves remote references
 * from a table of ids, so decoding can be checked against the expected interface.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/IpcServant.h"
#include "ipc/Core/InterfaceTypeInfoRegister.h"
#include "ipc/Core/Remotable.h"
#include "ipc/Core/Session.h"
#include "ipc/Serialize/Array.h"
#include "ipc/Serialize/BufferSerCtx.h"
#include "ipc/Serialize/FixedSerCtx.h"
#include "ipc/Serialize/MessageVariableArguments.h"
#include "ipc/Serialize/NumberSwapper.h"
#include "ipc/Serialize/PlatformLib.h"
#include "ipc/Serialize/SerializationHelper.h"
#include "ipc/Serialize/SerializeArgs.h"
#include "ipc/Serialize/Structure.h"
#include "ipc/testing/FakeSession.h"
#include "ipc/testing/WireTestUtil.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

using namespace wiretest;
using oipc::CBufferSerCtx;
using oipc::CMessageVariableArguments;
using oipc::CSerializationHelper;
using oipc::SpSession;

// ---- Remote interfaces and type infos ----------------------------------------------------

namespace {

// A remote interface that is registered below and is used for successful pushes and pops.
class IWidget : public oipc::FRemotable {
public:
    static const char* GetClassName() { return "test.Widget"; }
};

// A second registered interface; an object of this kind is used to show that a pop as IWidget
// refuses it.
class IGadget : public oipc::FRemotable {
public:
    static const char* GetClassName() { return "test.Gadget"; }
};

// This interface is never registered, so looking up its type info fails and the encoder's
// constructor throws.
class IUnregistered : public oipc::FRemotable {
public:
    static const char* GetClassName() { return "test.Unregistered"; }
};

class CWidget final : public IWidget, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    OPL_IMPLEMENT_REFCOUNT(CWidget)
};

class CGadget final : public IGadget, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    OPL_IMPLEMENT_REFCOUNT(CGadget)
};

// Only the class name matters to these tests; the proxy and servant hooks just report
// O_E_NOT_IMPLEMENTED.
class CTestTypeInfo final : public oipc::CInterfaceTypeInfo {
public:
    explicit CTestTypeInfo(const char* name) : m_name(name) {}
    const char* GetClassName() const override { return m_name; }
    opl::RetCodeFull CreateProxy(long long, const SpSession&, opl::CSimpleSmartPtrT<oipc::FRemotable>*) const override
    {
        return O_E_NOT_IMPLEMENTED;
    }
    opl::RetCodeFull CreateServant(long long, const SpSession&, oipc::FRemotable*, oipc::SpServant*) const override
    {
        return O_E_NOT_IMPLEMENTED;
    }
    oipc::CIpcProxy* InterfaceToProxy(oipc::FRemotable*) const override { return nullptr; }

private:
    const char* m_name;
};

const CTestTypeInfo kWidgetInfo(IWidget::GetClassName());
const CTestTypeInfo kGadgetInfo(IGadget::GetClassName());

// Runs once during static initialisation, so both infos are in the registry before any test looks
// them up.
const bool kRegistered = [] {
    const oipc::CInterfaceTypeInfo* infos[] = {&kWidgetInfo, &kGadgetInfo};
    oipc::CInterfaceTypeInfoRegister::GetSingleton().Register(infos, 2);
    return true;
}();

// ---- A transfer structure with the generated serializer's contract ----------------------

class CPointSerializable;

class CPoint final : public oipc::FStructure, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    typedef CPointSerializable Serializer;

    static CPoint* CreateInstance() { return new CPoint; }
    OPL_IMPLEMENT_REFCOUNT(CPoint)

    int m_nX = 0;
    opl::CStrW m_sLabel;
};

// Follows the generated serializer contract: the fields travel as a nested argument block, and an
// empty block stands for a null structure.
class CPointSerializable final : public oipc::FSerializable {
public:
    CPointSerializable(const SpSession& session, opl::CSimpleSmartPtrT<CPoint>* target)
        : m_spSession(session), m_pTarget(target)
    {
    }

    opl::RetCodeFull Encode(oipc::FSerializationContext* ctx) override
    {
        CMessageVariableArguments block;
        opl::RetCodeFull rc;
        // A null target pushes nothing, so the block encodes as just its length, 00 00 00 00.
        if (m_pTarget->IsValid()) {
            rc = block.PushArg(m_spSession, (*m_pTarget)->m_nX);
            if (rc.Succeeded()) {
                rc = block.PushArg(m_spSession, (*m_pTarget)->m_sLabel);
            }
        }
        if (rc.Succeeded()) {
            rc = block.EncodeVarArg(ctx);
        }
        return rc;
    }

    opl::RetCodeFull Decode(oipc::FSerializationContext* ctx) override
    {
        CMessageVariableArguments block;
        opl::RetCodeFull rc = block.DecodeVarArg(ctx);
        if (rc.Failed()) {
            return rc;
        }
        // An empty block means null, so the caller's structure is released.
        if (block.GetDataSize() == 0) {
            m_pTarget->Release();
            return rc;
        }
        // A structure the caller already holds is filled in place; a new one is made only when the
        // target is empty.
        if (!m_pTarget->IsValid()) {
            *m_pTarget = CPoint::CreateInstance();
        }
        rc = block.PopArg(m_spSession, &(*m_pTarget)->m_nX);
        if (rc.Succeeded()) {
            rc = block.PopArg(m_spSession, &(*m_pTarget)->m_sLabel);
        }
        return rc;
    }

private:
    SpSession m_spSession;
    opl::CSimpleSmartPtrT<CPoint>* m_pTarget;
};

typedef oipc::CArrayT<opl::CStrW> CStrArray;
typedef oipc::CArrayT<opl::CSimpleSmartPtrT<CPoint>> CPointArray;

opl::CSimpleSmartPtrT<CPoint> MakePoint(int x, const wchar_t* label)
{
    opl::CSimpleSmartPtrT<CPoint> point(CPoint::CreateInstance());
    point->m_nX = x;
    point->m_sLabel = label;
    return point;
}

opl::CSimpleSmartPtrT<CStrArray> MakeStrings(std::initializer_list<const wchar_t*> items)
{
    opl::CSimpleSmartPtrT<CStrArray> array(CStrArray::CreateInstance());
    // Items are assigned after sizing, so the array is sized to the list's length before the loop
    // writes into it.
    array->SetSize(static_cast<int>(items.size()));
    int index = 0;
    for (const wchar_t* item : items) {
        (*array)[index++] = item;
    }
    return array;
}

std::wstring W(const opl::CStrW& text)
{
    return std::wstring(text.Get(), text.Length());
}

std::string A(const opl::CStrA& text)
{
    return std::string(text.Get(), text.Length());
}

// The block's bytes as they go on the wire (length first).
Bytes Wire(CMessageVariableArguments& block)
{
    CBufferSerCtx out;
    EXPECT_TRUE(block.EncodeVarArg(&out).Succeeded());
    return Held(out);
}

// A block filled with the given bytes as its content.
void Load(CMessageVariableArguments& block, const Bytes& content)
{
    CBufferSerCtx in;
    // The int32 length and then the content, which is the same form that Wire produces.
    CSerializationHelper::Encode<int>(&in, static_cast<int>(content.size()));
    Fill(in, content);
    ASSERT_TRUE(block.DecodeVarArg(&in).Succeeded());
}

} // namespace

// ---- Numbers -----------------------------------------------------------------------------

TEST(PlatformLib, SwapsAreByteReversalsAndTheirOwnInverse)
{
    // The expected values show the swap reverses byte order; for example, 0x01020304 becomes
    // 0x04030201.
    EXPECT_EQ(oipc::PlatformLib::HostToBigInt(0x01020304), 0x04030201);
    EXPECT_EQ(oipc::PlatformLib::BigToHostInt(0x04030201), 0x01020304);
    EXPECT_EQ(oipc::PlatformLib::HostToBigInt64(0x0102030405060708LL), 0x0807060504030201LL);
    EXPECT_EQ(oipc::PlatformLib::BigToHostInt64(oipc::PlatformLib::HostToBigInt64(-5)), -5);
    // A single byte has no order to swap, so it passes through unchanged.
    EXPECT_EQ(oipc::NumberSwapperT<unsigned char>::HostToBig(0xAB), 0xAB);
}

TEST(NumberPrimitives, EncodeBigEndianAndDecodeBack)
{
    struct Row {
        const char* name;
        long long value;
        int size;
        const char* hex;
    };
    const Row rows[] = {
        {"int 1", 1, 4, "00 00 00 01"},
        {"int -1", -1, 4, "FF FF FF FF"},
        {"int -2", -2, 4, "FF FF FF FE"},
        {"int max", INT_MAX, 4, "7F FF FF FF"},
        {"int64 1", 1, 8, "00 00 00 00 00 00 00 01"},
        {"int64 -1", -1, 8, "FF FF FF FF FF FF FF FF"},
        {"int64 500000", 500000, 8, "00 00 00 00 00 07 A1 20"},
        {"uchar 1", 1, 1, "01"},
        {"uchar 255", 255, 1, "FF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CBufferSerCtx ctx;
        long long back = 0;
        if (row.size == 4) {
            ASSERT_TRUE(CSerializationHelper::Encode<int>(&ctx, static_cast<int>(row.value)).Succeeded());
            EXPECT_EQ(Held(ctx), Hex(row.hex));
            int value = 0;
            ASSERT_TRUE(CSerializationHelper::Decode<int>(&ctx, &value).Succeeded());
            back = value;
        } else if (row.size == 8) {
            ASSERT_TRUE(CSerializationHelper::Encode<long long>(&ctx, row.value).Succeeded());
            EXPECT_EQ(Held(ctx), Hex(row.hex));
            ASSERT_TRUE(CSerializationHelper::Decode<long long>(&ctx, &back).Succeeded());
        } else {
            ASSERT_TRUE(
                CSerializationHelper::Encode<unsigned char>(&ctx, static_cast<unsigned char>(row.value)).Succeeded());
            EXPECT_EQ(Held(ctx), Hex(row.hex));
            unsigned char value = 0;
            ASSERT_TRUE(CSerializationHelper::Decode<unsigned char>(&ctx, &value).Succeeded());
            back = value;
        }
        EXPECT_EQ(back, row.value);
        // Each decode takes exactly the bytes its encode wrote, leaving the context empty.
        EXPECT_EQ(ctx.DataSize(), 0);
    }
}

TEST(NumberPrimitives, EmptyContextReadsZero)
{
    CBufferSerCtx ctx;
    int value = 42;
    // An empty buffer context decodes without error and writes nothing, so Decode<int> gives its
    // starting 0.
    ASSERT_TRUE(CSerializationHelper::Decode<int>(&ctx, &value).Succeeded());
    EXPECT_EQ(value, 0);
}

TEST(NumberPrimitives, NumberCutShortFailsAndKeepsTarget)
{
    CBufferSerCtx ctx;
    // Only two of the four bytes are present: TakeFront gives null, and the context's Decode fails
    // without consuming anything.
    Fill(ctx, Hex("12 34"));
    int value = 42;
    opl::RetCodeFull rc = CSerializationHelper::Decode<int>(&ctx, &value);
    EXPECT_EQ(rc, O_E_FAILURE);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(InfoLines(rc), (std::vector<std::string>{"Not enough data: 4 bytes asked for, 2 bytes left",
                                                       "Where: CBufferSerCtx::Decode",
                                                       "Where: CSerializationHelper::Decode<TNumber>"}));
    EXPECT_EQ(Held(ctx), Hex("12 34"));
}

TEST(NumberPrimitives, ContextFailuresCarryTheHelperFrame)
{
    // From the expected lines, the failing context reports "channel gone"; the helper adds its own
    // frame after that message.
    CFailingCtx ctx;
    int value = 0;
    EXPECT_EQ(InfoLines(CSerializationHelper::Encode<int>(&ctx, 1)),
              (std::vector<std::string>{"channel gone", "Where: CSerializationHelper::Encode<TNumber>"}));
    EXPECT_EQ(InfoLines(CSerializationHelper::Decode<int>(&ctx, &value)),
              (std::vector<std::string>{"channel gone", "Where: CSerializationHelper::Decode<TNumber>"}));
}

// ---- The buffer context ------------------------------------------------------------------

TEST(BufferSerCtx, DecodeTakesFromTheFront)
{
    CBufferSerCtx ctx;
    ASSERT_TRUE(ctx.Encode(Hex("01 02 03 04 05").data(), 5).Succeeded());
    unsigned char three[3] = {};
    ASSERT_TRUE(ctx.Decode(three, 3).Succeeded());
    EXPECT_EQ(Bytes(three, three + 3), Hex("01 02 03"));
    EXPECT_EQ(ctx.DataSize(), 2);
    EXPECT_EQ(*ctx.GetData(0), 0x04);
    // After the first three bytes are decoded, appending goes after the remaining two bytes, not
    // after the original five.
    ASSERT_TRUE(ctx.Encode(Hex("06").data(), 1).Succeeded());
    EXPECT_EQ(Held(ctx), Hex("04 05 06"));
}

TEST(BufferSerCtx, ReserveWriteGrow)
{
    CBufferSerCtx ctx;
    Fill(ctx, Hex("AA"));
    // ResetData drops the held AA and reserves room for 10 bytes. Those bytes are written through
    // GetData and become held only when GrowData(10) is called.
    ctx.ResetData(10);
    EXPECT_EQ(ctx.DataSize(), 0);
    for (int i = 0; i < 10; ++i) {
        ctx.GetData(0)[i] = static_cast<unsigned char>(i);
    }
    ctx.GrowData(10);
    EXPECT_EQ(Held(ctx), Hex("00 01 02 03 04 05 06 07 08 09"));
}

TEST(BufferSerCtx, ShortReadFailsAndTakesNothing)
{
    CBufferSerCtx ctx;
    Fill(ctx, Hex("01 02"));
    unsigned char out[4] = {9, 9, 9, 9};
    opl::RetCodeFull rc = ctx.Decode(out, 4);
    EXPECT_EQ(rc, O_E_FAILURE);
    // A short read must leave the output buffer and the held bytes untouched.
    EXPECT_EQ(Bytes(out, out + 4), Hex("09 09 09 09"));
    EXPECT_EQ(ctx.DataSize(), 2);
    EXPECT_EQ(ctx.Decode(out, -1), O_E_INVALID_PARAMETER);
    EXPECT_EQ(ctx.Encode(out, -1), O_E_INVALID_PARAMETER);
}

TEST(BufferSerCtx, TakeRestMovesTheUndecodedBytes)
{
    CBufferSerCtx source;
    Fill(source, Hex("01 02 03 04"));
    unsigned char first = 0;
    source.Decode(&first, 1);
    CBufferSerCtx target;
    Fill(target, Hex("FF"));
    // The target's FF is replaced, not added to; the source is left empty but can still take new
    // bytes.
    target.TakeRest(source);
    EXPECT_EQ(Held(target), Hex("02 03 04"));
    EXPECT_EQ(source.DataSize(), 0);
    Fill(source, Hex("05"));
    EXPECT_EQ(Held(source), Hex("05"));
}

TEST(FixedSerCtx, FillsItsRoomAndDecodesLikeTheBuffer)
{
    unsigned char bytes[6] = {1, 2, 9, 9, 9, 9};
    // The 6-byte buffer starts with 2 held bytes, so encoding 3 bytes leaves room for exactly one
    // more.
    oipc::CFixedSerCtx ctx(bytes, 6, 2);
    EXPECT_EQ(ctx.BytesLeft(), 2);
    ASSERT_TRUE(ctx.Encode(Hex("03 04 05").data(), 3).Succeeded());
    // Room for one byte is left: two fail and write nothing.
    EXPECT_EQ(ctx.Encode(Hex("06 07").data(), 2), O_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(Bytes(bytes, bytes + 6), Hex("01 02 03 04 05 09"));
    EXPECT_EQ(ctx.AppendRoom(2), nullptr);

    unsigned char out[8] = {};
    // With 5 bytes held, asking for 6 fails and consumes nothing.
    EXPECT_EQ(ctx.Decode(out, 6), O_E_FAILURE);
    EXPECT_EQ(ctx.BytesLeft(), 5);
    ASSERT_TRUE(ctx.Decode(out, 4).Succeeded());
    EXPECT_EQ(Bytes(out, out + 4), Hex("01 02 03 04"));
    EXPECT_EQ(ctx.TakeFront(2), nullptr);
    EXPECT_EQ(*ctx.TakeFront(1), 0x05);
    // Nothing held decodes as nothing, as absent trailing fields do.
    out[0] = 7;
    EXPECT_TRUE(ctx.Decode(out, 4).Succeeded());
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(ctx.Decode(out, -1), O_E_INVALID_PARAMETER);
    EXPECT_EQ(ctx.Encode(out, -1), O_E_INVALID_PARAMETER);
}

// ---- Strings -----------------------------------------------------------------------------

TEST(StringPrimitives, EncodeTable)
{
    struct Row {
        const char* name;
        const wchar_t* wide;
        const char* utf8;
        const char* hex;
    };
    const Row rows[] = {
        {"empty", L"", "", "00 00 00 00"},
        {"abc", L"abc", "abc", "00 00 00 03 61 62 63"},
        {"e acute", L"\u00E9", "\xC3\xA9", "00 00 00 02 C3 A9"},
        {"euro and G clef", L"\u20AC\U0001D11E", "\xE2\x82\xAC\xF0\x9D\x84\x9E", "00 00 00 07 E2 82 AC F0 9D 84 9E"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CBufferSerCtx wide;
        CPlainCtx plain;
        // Each row runs against both the buffer context and CPlainCtx, so the test covers both the
        // direct-access path and the fallback path.
        for (oipc::FSerializationContext* ctx :
             {static_cast<oipc::FSerializationContext*>(&wide), static_cast<oipc::FSerializationContext*>(&plain)}) {
            // The wide text, then its UTF-8 bytes as a view, each after a decode that took the
            // last bytes.
            for (int round = 0; round < 2; ++round) {
                ASSERT_TRUE((round == 0 ? CSerializationHelper::Encode(ctx, opl::CStrW(row.wide))
                                        : CSerializationHelper::Encode(ctx, std::string_view(row.utf8)))
                                .Succeeded());
                // The same bytes must come out whether the input was wide text or a UTF-8 view.
                EXPECT_EQ(Held(ctx == &wide ? wide : plain.buffer), Hex(row.hex));
                opl::CStrW back(L"old");
                ASSERT_TRUE(CSerializationHelper::Decode(ctx, &back).Succeeded());
                EXPECT_EQ(W(back), row.wide);
                EXPECT_EQ(ctx->BytesLeft(), 0);
            }
        }
    }
    CBufferSerCtx narrow;
    ASSERT_TRUE(CSerializationHelper::Encode(&narrow, opl::CStrA("\xC3\xA9")).Succeeded());
    EXPECT_EQ(Held(narrow), Hex("00 00 00 02 C3 A9"));
}

TEST(StringPrimitives, LengthMinusOneAndZeroAreEmpty)
{
    // FF FF FF FF is length -1. Both -1 and 0 read as empty and consume only the four-byte prefix,
    // leaving the trailing 41.
    for (const char* hex : {"FF FF FF FF 41", "00 00 00 00 41"}) {
        SCOPED_TRACE(hex);
        CBufferSerCtx ctx;
        Fill(ctx, Hex(hex));
        opl::CStrA text("old");
        ASSERT_TRUE(CSerializationHelper::Decode(&ctx, &text).Succeeded());
        EXPECT_TRUE(text.IsEmpty());
        EXPECT_EQ(Held(ctx), Hex("41"));
    }
}

TEST(StringPrimitives, RefusedLengthsKeepTheTarget)
{
    const char* narrowFrame =
        "Where: CSerializationHelper::Decode [opl::RetCode(*PFN)(FSerializationContext*, opl::CStrA*)]";
    const char* wideFrame =
        "Where: CSerializationHelper::Decode [opl::RetCode(*PFN)(FSerializationContext*, opl::CStrW*)]";
    struct Row {
        const char* hex;
        const char* line;
    };
    // Below -1, and above the bytes that follow (nothing is reserved for them).
    const Row rows[] = {
        {"FF FF FF FE", "Invalid string length -2"},
        {"80 00 00 00", "Invalid string length -2147483648"},
        {"00 00 00 03 61 62", "Invalid string length 3"},
        {"7F FF FF FF 61", "Invalid string length 2147483647"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hex);
        CBufferSerCtx narrow;
        Fill(narrow, Hex(row.hex));
        opl::CStrA text("old");
        opl::RetCodeFull rc = CSerializationHelper::Decode(&narrow, &text);
        EXPECT_EQ(rc, O_E_FAILURE);
        EXPECT_EQ(InfoLines(rc), (std::vector<std::string>{row.line, narrowFrame}));
        EXPECT_EQ(A(text), "old");

        CBufferSerCtx wide;
        Fill(wide, Hex(row.hex));
        opl::CStrW wideText(L"old");
        rc = CSerializationHelper::Decode(&wide, &wideText);
        // The wide decode lists the narrow frame before its own, because it reads through the
        // narrow helper.
        EXPECT_EQ(InfoLines(rc), (std::vector<std::string>{row.line, narrowFrame, wideFrame}));
        EXPECT_EQ(W(wideText), L"old");
    }
}

TEST(StringPrimitives, IllegalUtf8FailsTheWideDecode)
{
    // None of these three byte sequences is valid UTF-8, so the length check passes and the wide
    // conversion fails.
    for (const char* hex : {"00 00 00 02 C0 80", "00 00 00 01 FF", "00 00 00 02 C3 41"}) {
        SCOPED_TRACE(hex);
        CBufferSerCtx ctx;
        Fill(ctx, Hex(hex));
        opl::CStrW text(L"old");
        opl::RetCodeFull rc = CSerializationHelper::Decode(&ctx, &text);
        EXPECT_TRUE(rc.Failed());
        // The converter leaves the target unchanged when it fails, so the old text survives.
        EXPECT_EQ(W(text), L"old");
        std::vector<std::string> lines = InfoLines(rc);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(),
                  "Where: CSerializationHelper::Decode [opl::RetCode(*PFN)(FSerializationContext*, opl::CStrW*)]");
    }
}

TEST(StringPrimitives, EncodeFailuresCarryTheirFrames)
{
    CFailingCtx ctx;
    // The frames run innermost first: the length write fails inside Encode<TNumber>, inside the
    // narrow helper's frame, inside the wide Encode.
    EXPECT_EQ(InfoLines(CSerializationHelper::Encode(&ctx, opl::CStrW(L"x"))),
              (std::vector<std::string>{
                  "channel gone", "Where: CSerializationHelper::Encode<TNumber>",
                  "Where: CSerializationHelper::Encode [opl::RetCode(*PFN)(FSerializationContext*, opl::CStrA)]",
                  "Where: CSerializationHelper::Encode [opl::RetCode(*PFN)(FSerializationContext*, opl::CStrW)]"}));
    // A wide unit that UTF-8 cannot carry.
    CBufferSerCtx out;
    opl::CStrW surrogate;
    // 0xD800 is a lone surrogate unit with no UTF-8 form.
    surrogate.Append(static_cast<wchar_t>(0xD800));
    opl::RetCodeFull rc = CSerializationHelper::Encode(&out, surrogate);
    EXPECT_TRUE(rc.Failed());
    // The failure comes before the length prefix is written, so the output stays empty.
    EXPECT_EQ(out.DataSize(), 0);
}

// ---- Argument blocks: primitives ----------------------------------------------------------

TEST(ArgumentBlock, PushedValuesFollowEachOther)
{
    SpSession none;
    CMessageVariableArguments block;
    ASSERT_TRUE(block.PushArg(none, opl::CStrW(L"a")).Succeeded());
    ASSERT_TRUE(block.PushArg(none, 7).Succeeded());
    // "a" takes 4+1 bytes and 7 takes 4, so the block length is 9.
    EXPECT_EQ(Wire(block), Hex("00 00 00 09 00 00 00 01 61 00 00 00 07"));
    // Writing the block leaves it as it was.
    EXPECT_EQ(block.GetDataSize(), 9);
    // UTF-8 held as a view goes out as the string it is.
    ASSERT_TRUE(block.PushArg(none, std::string_view("\xC3\xA9")).Succeeded());
    // The added view takes 4+2 bytes, so the block length grows from 9 to 15, which is 0x0F.
    EXPECT_EQ(Wire(block), Hex("00 00 00 0F 00 00 00 01 61 00 00 00 07 00 00 00 02 C3 A9"));
}

TEST(ArgumentBlock, EveryPrimitiveRoundTrips)
{
    SpSession none;
    CMessageVariableArguments block;
    ASSERT_TRUE(block.PushArg(none, static_cast<unsigned char>(1)).Succeeded());
    ASSERT_TRUE(block.PushArg(none, -3).Succeeded());
    ASSERT_TRUE(block.PushArg(none, 1LL << 40).Succeeded());
    ASSERT_TRUE(block.PushArg(none, opl::CStrW(L"caf\u00E9")).Succeeded());
    // The content is 1 + 4 + 8 + (4+5) = 22 bytes, which is 0x16; note that é takes two of the
    // five UTF-8 bytes.
    EXPECT_EQ(Wire(block), Hex("00 00 00 16  01  FF FF FF FD  00 00 01 00 00 00 00 00  00 00 00 05 63 61 66 C3 A9"));

    unsigned char flag = 0;
    int number = 0;
    long long wide = 0;
    opl::CStrW text;
    ASSERT_TRUE(block.PopArg(none, &flag).Succeeded());
    ASSERT_TRUE(block.PopArg(none, &number).Succeeded());
    ASSERT_TRUE(block.PopArg(none, &wide).Succeeded());
    ASSERT_TRUE(block.PopArg(none, &text).Succeeded());
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(number, -3);
    EXPECT_EQ(wide, 1LL << 40);
    EXPECT_EQ(W(text), L"caf\u00E9");
    EXPECT_EQ(block.GetDataSize(), 0);
}

TEST(ArgumentBlock, PoppingAnEmptyBlockGivesZeroAndEmpty)
{
    SpSession none;
    CMessageVariableArguments block;
    Load(block, Bytes());
    int number = 5;
    opl::CStrW text(L"old");
    // The empty block gives 0 for the number and a length-0, and therefore empty, string.
    EXPECT_TRUE(block.PopArg(none, &number).Succeeded());
    EXPECT_TRUE(block.PopArg(none, &text).Succeeded());
    EXPECT_EQ(number, 0);
    EXPECT_TRUE(text.IsEmpty());
}

TEST(ArgumentBlock, FailedPopNamesThePrimitiveFrame)
{
    SpSession none;
    CMessageVariableArguments block;
    // Length -2 is below the -1 empty marker, so popping a string from this block fails.
    Load(block, Hex("FF FF FF FE"));
    opl::CStrW text;
    std::vector<std::string> lines = InfoLines(block.PopArg(none, &text));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Invalid string length -2");
    EXPECT_EQ(lines.back(), "Where: CSerializeArgs::PopArg [opl::RetCode (CSerializeArgs::*PFN)(const SpSession&, "
                            "T*, Int2Type<primitiveType>)]");

    CFailingCtx failing;
    oipc::CSerializeArgs args(&failing);
    lines = InfoLines(args.PushArg(none, 1));
    EXPECT_EQ(lines.back(), "Where: CSerializeArgs::PushArg [opl::RetCode (CSerializeArgs::*PFN)(const SpSession&, "
                            "const T, Int2Type<primitiveType>)]");
}

TEST(ArgumentBlock, RefusedBlockLengthsChangeNothing)
{
    struct Row {
        const char* hex;
        const char* line;
    };
    const Row rows[] = {
        {"FF FF FF FF", "Invalid argument block length -1"},
        {"80 00 00 00", "Invalid argument block length -2147483648"},
        {"00 00 00 03 01 02", "Invalid argument block length 3"},
        {"7F FF FF FF 01 02 03 04", "Invalid argument block length 2147483647"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hex);
        CMessageVariableArguments block;
        Load(block, Hex("0A 0B"));
        CBufferSerCtx in;
        Fill(in, Hex(row.hex));
        opl::RetCodeFull rc = block.DecodeVarArg(&in);
        EXPECT_EQ(rc, O_E_FAILURE);
        EXPECT_EQ(InfoLines(rc),
                  (std::vector<std::string>{row.line, "Where: CMessageVariableArguments::DecodeVarArg"}));
        // The block keeps its earlier content 0A 0B after every refusal.
        EXPECT_EQ(Wire(block), Hex("00 00 00 02 0A 0B"));
    }
}

TEST(ArgumentBlock, BlockInsideABodyLeavesTheRest)
{
    CBufferSerCtx in;
    Fill(in, Hex("00 00 00 02 0A 0B  CC DD"));
    CMessageVariableArguments block;
    ASSERT_TRUE(block.DecodeVarArg(&in).Succeeded());
    EXPECT_EQ(Wire(block), Hex("00 00 00 02 0A 0B"));
    // Only the block's own 2+4 bytes are consumed; the trailing CC DD stays in the source.
    EXPECT_EQ(Held(in), Hex("CC DD"));
}

TEST(ArgumentBlock, BlockThatEndsTheBodyTakesItsBytesOver)
{
    CBufferSerCtx in;
    Fill(in, Hex("00 00 00 04 00 00 00 2A"));
    CMessageVariableArguments block;
    ASSERT_TRUE(block.DecodeVarArg(&in).Succeeded());
    // When the block runs to the end of the source, the source is left empty and the block holds
    // all 4 bytes.
    EXPECT_EQ(in.DataSize(), 0);
    EXPECT_EQ(block.GetDataSize(), 4);
    int value = 0;
    ASSERT_TRUE(block.PopArg(SpSession(), &value).Succeeded());
    EXPECT_EQ(value, 42);
    // The emptied source is still usable.
    Fill(in, Hex("01"));
    EXPECT_EQ(Held(in), Hex("01"));
}

// ---- Arrays ------------------------------------------------------------------------------

TEST(Arrays, WireForms)
{
    SpSession none;
    opl::CSimpleSmartPtrT<CStrArray> empty;
    opl::CSimpleSmartPtrT<CStrArray> zero(CStrArray::CreateInstance());
    opl::CSimpleSmartPtrT<CStrArray> two = MakeStrings({L"x", L"yz"});

    CMessageVariableArguments block;
    ASSERT_TRUE(block.PushArg(none, empty).Succeeded());
    ASSERT_TRUE(block.PushArg(none, zero).Succeeded());
    ASSERT_TRUE(block.PushArg(none, *two).Succeeded());
    // Null encodes as count -1, an empty array as count 0, and {"x","yz"} as count 2 followed by
    // 5+6 bytes; 4+4+15 = 23, which is 0x17.
    EXPECT_EQ(Wire(block), Hex("00 00 00 17  FF FF FF FF  00 00 00 00  00 00 00 02 00 00 00 01 78 00 00 00 02 79 7A"));

    opl::CSimpleSmartPtrT<CStrArray> first(CStrArray::CreateInstance());
    opl::CSimpleSmartPtrT<CStrArray> second;
    opl::CSimpleSmartPtrT<CStrArray> third;
    ASSERT_TRUE(block.PopArg(none, &first).Succeeded());
    ASSERT_TRUE(block.PopArg(none, &second).Succeeded());
    ASSERT_TRUE(block.PopArg(none, &third).Succeeded());
    // Count -1 empties the target even though it held an array.
    EXPECT_FALSE(first.IsValid());
    ASSERT_TRUE(second.IsValid());
    EXPECT_EQ(second->GetSize(), 0);
    ASSERT_TRUE(third.IsValid());
    ASSERT_EQ(third->GetSize(), 2);
    EXPECT_EQ(W((*third)[0]), L"x");
    EXPECT_EQ(W((*third)[1]), L"yz");
}

TEST(Arrays, DecodingReusesAHeldArray)
{
    SpSession none;
    opl::CSimpleSmartPtrT<CStrArray> held = MakeStrings({L"1", L"2", L"3", L"4", L"5"});
    // Kept so the test can check that decoding refills this same array rather than replacing it.
    CStrArray* before = held;
    CMessageVariableArguments block;
    // The content is count 2, the string "a", and a length-0 string, which shrinks the five-item
    // array to two items.
    Load(block, Hex("00 00 00 02 00 00 00 01 61 00 00 00 00"));
    ASSERT_TRUE(block.PopArg(none, &held).Succeeded());
    EXPECT_EQ(static_cast<CStrArray*>(held), before);
    ASSERT_EQ(held->GetSize(), 2);
    EXPECT_EQ(W((*held)[0]), L"a");
    EXPECT_EQ(W((*held)[1]), L"");
}

TEST(Arrays, RefusedCounts)
{
    SpSession none;
    const char* popFrame = "Where: CSerializeArgs::PopArg [opl::RetCode (CSerializeArgs::*PFN)(const SpSession&, "
                           "opl::CSimpleSmartPtrT< CArrayT<T> > *, Int2Type<arrayType>)]";
    // More items than the bytes left could hold: refused before any array is made.
    for (const char* hex : {"00 00 00 01", "00 00 00 02 00 00 00 00", "7F FF FF FF 00 00 00 00"}) {
        SCOPED_TRACE(hex);
        CMessageVariableArguments block;
        Load(block, Hex(hex));
        opl::CSimpleSmartPtrT<CStrArray> target;
        opl::RetCodeFull rc = block.PopArg(none, &target);
        EXPECT_EQ(rc, O_E_FAILURE);
        std::vector<std::string> lines = InfoLines(rc);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].rfind("Invalid array count ", 0), 0u);
        EXPECT_EQ(lines[1], "Where: CSerializeArrayBase::Decode");
        EXPECT_EQ(lines[2], popFrame);
        EXPECT_TRUE(target.IsNull());
    }
    // A count below -1 fails in the resize with a length error.
    CMessageVariableArguments block;
    Load(block, Hex("FF FF FF FE"));
    opl::CSimpleSmartPtrT<CStrArray> target;
    opl::RetCodeFull rc = block.PopArg(none, &target);
    // Count -2 passes the count check but fails when the array is resized; in this case the error
    // has no message line, only the frame lines.
    EXPECT_EQ(rc, O_E_LENGTH_ERROR);
    EXPECT_EQ(InfoLines(rc),
              (std::vector<std::string>{"Where: CArrayT::SetSize", "Where: CSerializeArrayBaseT::SetSize",
                                        "Where: CSerializeArrayBase::Decode", popFrame}));
}

TEST(Arrays, ItemFailureNamesTheItemFrame)
{
    SpSession none;
    CMessageVariableArguments block;
    // One item whose string length is -2, so the failure is raised by the item decoder.
    Load(block, Hex("00 00 00 01 FF FF FF FE"));
    opl::CSimpleSmartPtrT<CStrArray> target;
    std::vector<std::string> lines = InfoLines(block.PopArg(none, &target));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Invalid string length -2");
    EXPECT_EQ(lines[lines.size() - 3], "Where: CSerializeArrayT::DecodeItem");
    EXPECT_EQ(lines[lines.size() - 2], "Where: CSerializeArrayBase::Decode");

    CFailingCtx failing;
    oipc::CSerializeArgs args(&failing);
    lines = InfoLines(args.PushArg(none, MakeStrings({L"a"})));
    EXPECT_EQ(lines.back(), "Where: CSerializeArgs::PushArg [opl::RetCode (CSerializeArgs::*PFN)(const SpSession&, "
                            "const CArrayT<T>&, Int2Type<arrayType>)]");
}

TEST(Arrays, ResizeOfTheArrayItself)
{
    opl::CSimpleSmartPtrT<CStrArray> array(CStrArray::CreateInstance());
    EXPECT_TRUE(array->SetSize(3).Succeeded());
    EXPECT_EQ(array->GetSize(), 3);
    EXPECT_TRUE(array->SetSize(1).Succeeded());
    EXPECT_EQ(array->GetSize(), 1);
    // The failed resize keeps the previous size of 1.
    EXPECT_EQ(array->SetSize(-1), O_E_LENGTH_ERROR);
    EXPECT_EQ(array->GetSize(), 1);
}

// ---- Structures --------------------------------------------------------------------------

TEST(Structures, NestedBlockAndEmptyBlock)
{
    SpSession none;
    opl::CSimpleSmartPtrT<CPoint> point = MakePoint(7, L"a");
    opl::CSimpleSmartPtrT<CPoint> nothing;
    CMessageVariableArguments block;
    ASSERT_TRUE(block.PushArg(none, point).Succeeded());
    ASSERT_TRUE(block.PushArg(none, nothing).Succeeded());
    ASSERT_TRUE(block.PushArg(none, *point).Succeeded());
    // The nested block holds x=7 (4 bytes) and "a" (5 bytes), so it is 9 bytes plus a 4-byte
    // prefix.
    Bytes nested = Hex("00 00 00 09 00 00 00 07 00 00 00 01 61");
    // 13 + 4 + 13 = 30 bytes, which is 0x1E; the null point encodes as an empty block.
    EXPECT_EQ(Wire(block), Cat({Hex("00 00 00 1E"), nested, Hex("00 00 00 00"), nested}));

    opl::CSimpleSmartPtrT<CPoint> first;
    opl::CSimpleSmartPtrT<CPoint> second = MakePoint(1, L"held");
    opl::CSimpleSmartPtrT<CPoint> third = MakePoint(2, L"reused");
    CPoint* reused = third;
    ASSERT_TRUE(block.PopArg(none, &first).Succeeded());
    ASSERT_TRUE(block.PopArg(none, &second).Succeeded());
    // The third pop fills the existing object in place, as CPointSerializable::Decode does for a
    // held target.
    ASSERT_TRUE(block.PopArg(none, &third).Succeeded());
    ASSERT_TRUE(first.IsValid());
    EXPECT_EQ(first->m_nX, 7);
    EXPECT_EQ(W(first->m_sLabel), L"a");
    // The empty block releases the point the test had placed in second.
    EXPECT_FALSE(second.IsValid());
    EXPECT_EQ(static_cast<CPoint*>(third), reused);
    EXPECT_EQ(third->m_nX, 7);
    EXPECT_EQ(W(third->m_sLabel), L"a");
}

TEST(Structures, ArrayOfStructures)
{
    SpSession none;
    opl::CSimpleSmartPtrT<CPointArray> points(CPointArray::CreateInstance());
    points->SetSize(2);
    (*points)[0] = MakePoint(1, L"p");
    CMessageVariableArguments block;
    ASSERT_TRUE(block.PushArg(none, points).Succeeded());
    // Item 0 is a 13-byte nested block and item 1, left null, is an empty block, so 4 + 13 + 4 =
    // 21 bytes, which is 0x15.
    EXPECT_EQ(Wire(block), Hex("00 00 00 15  00 00 00 02  00 00 00 09 00 00 00 01 00 00 00 01 70  00 00 00 00"));

    opl::CSimpleSmartPtrT<CPointArray> back;
    ASSERT_TRUE(block.PopArg(none, &back).Succeeded());
    ASSERT_TRUE(back.IsValid());
    ASSERT_EQ(back->GetSize(), 2);
    ASSERT_TRUE((*back)[0].IsValid());
    EXPECT_EQ((*back)[0]->m_nX, 1);
    EXPECT_FALSE((*back)[1].IsValid());
}

TEST(Structures, FailedStructurePopNamesItsFrame)
{
    SpSession none;
    CMessageVariableArguments block;
    // This nested block claims 9 bytes but none follow it, so the structure's DecodeVarArg refuses
    // it.
    Load(block, Hex("00 00 00 09"));
    opl::CSimpleSmartPtrT<CPoint> target;
    std::vector<std::string> lines = InfoLines(block.PopArg(none, &target));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Invalid argument block length 9");
    EXPECT_EQ(lines[2], "Where: CSerializeArgs::PopArg [opl::RetCode (CSerializeArgs::*PFN)(const SpSession&, "
                        "opl::CSimpleSmartPtrT<T> *, Int2Type<structureType>)]");
    EXPECT_TRUE(target.IsNull());

    CFailingCtx failing;
    oipc::CSerializeArgs args(&failing);
    lines = InfoLines(args.PushArg(none, MakePoint(1, L"")));
    EXPECT_EQ(lines.back(), "Where: CSerializeArgs::PushArg [opl::RetCode (CSerializeArgs::*PFN)(const SpSession&, "
                            "const T&, Int2Type<structureType>)]");
}

// ---- Remote references -------------------------------------------------------------------

class RemoteReferences : public ::testing::Test {
protected:
    // m_spSession holds the fake session; m_session points to the same object and keeps its
    // concrete type for the test hooks.
    RemoteReferences()
        : m_session(new oipc::testing::CFakeSession(oipc::testing::CFakeSession::EReferences::PlainIds)),
          m_spSession(m_session)
    {
    }

    oipc::testing::CFakeSession* m_session;
    SpSession m_spSession;
};

TEST_F(RemoteReferences, PushWritesTheSessionsReference)
{
    opl::CSimpleSmartPtrT<CWidget> widget(new CWidget);
    opl::CSimpleSmartPtrT<IWidget> asInterface(static_cast<IWidget*>(widget));
    opl::CSimpleSmartPtrT<IWidget> none;
    IWidget* nullWidget = nullptr;
    CMessageVariableArguments block;
    ASSERT_TRUE(block.PushArg(m_spSession, asInterface).Succeeded());
    ASSERT_TRUE(block.PushArg(m_spSession, none).Succeeded());
    ASSERT_TRUE(block.PushArg(m_spSession, nullWidget).Succeeded());
    ASSERT_TRUE(block.PushArg(m_spSession, static_cast<IWidget*>(widget)).Succeeded());
    // From these expectations, with PlainIds the widget goes out as id 1 and each null reference
    // as id 0; four 8-byte ids make the 32-byte block, which is 0x20.
    EXPECT_EQ(Wire(block), Hex("00 00 00 20  00 00 00 00 00 00 00 01  00 00 00 00 00 00 00 00"
                               "  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 01"));
    // Each of the four pushes looks up the IWidget type info, whatever form the pointer took.
    EXPECT_EQ(m_session->ClassNames(), std::vector<std::string>(4, "test.Widget"));
}

TEST_F(RemoteReferences, PopChecksTheInterface)
{
    opl::CSimpleSmartPtrT<CWidget> widget(new CWidget);
    opl::CSimpleSmartPtrT<CGadget> gadget(new CGadget);
    // Ids 5 and 6 are seeded so the fake session can resolve them; id 9 is left out on purpose.
    m_session->Known()[5] = static_cast<oipc::FRemotable*>(static_cast<IWidget*>(widget));
    m_session->Known()[6] = static_cast<oipc::FRemotable*>(static_cast<IGadget*>(gadget));

    CMessageVariableArguments block;
    Load(block, Hex("00 00 00 00 00 00 00 05  00 00 00 00 00 00 00 06  00 00 00 00 00 00 00 00"
                    "  00 00 00 00 00 00 00 09"));
    opl::CSimpleSmartPtrT<IWidget> first;
    ASSERT_TRUE(block.PopArg(m_spSession, &first).Succeeded());
    EXPECT_EQ(static_cast<IWidget*>(first), static_cast<IWidget*>(widget));

    // Id 6 names a gadget: the peer cannot make us call it as a widget.
    opl::CSimpleSmartPtrT<IWidget> second(static_cast<IWidget*>(widget));
    opl::RetCodeFull rc = block.PopArg(m_spSession, &second);
    // The id resolves, but the object is not an IWidget, so the cast fails and the target is
    // nulled.
    EXPECT_EQ(rc, O_E_BAD_CAST);
    EXPECT_EQ(InfoLines(rc),
              (std::vector<std::string>{"The object is not a test.Widget.", "Where: CastRemotableT",
                                        "Where: CSerializeInterfaceT::Decode",
                                        "Where: CSerializeArgs::PopArg [opl::RetCode (CSerializeArgs::*PFN)(const "
                                        "SpSession&, opl::CSimpleSmartPtrT<T> *, Int2Type<interfaceType>)]"}));
    EXPECT_TRUE(second.IsNull());

    opl::CSimpleSmartPtrT<IWidget> third(static_cast<IWidget*>(widget));
    ASSERT_TRUE(block.PopArg(m_spSession, &third).Succeeded());
    // Id 0 decodes as a null reference without error.
    EXPECT_TRUE(third.IsNull());

    // A reference the session cannot resolve: its failure, and the target is null.
    opl::CSimpleSmartPtrT<IWidget> fourth(static_cast<IWidget*>(widget));
    rc = block.PopArg(m_spSession, &fourth);
    // Id 9 is not in the table, so the session's failure is returned and the target is nulled.
    EXPECT_EQ(rc, O_E_NOT_FOUND);
    EXPECT_TRUE(fourth.IsNull());
    EXPECT_EQ(m_session->ClassNames(), std::vector<std::string>(4, "test.Widget"));
}

TEST_F(RemoteReferences, UnregisteredInterfaceThrowsFromTheEncoder)
{
    opl::CSimpleSmartPtrT<IUnregistered> none;
    CMessageVariableArguments block;
    try {
        // The throw comes from the encoder's constructor during the type-info lookup, before
        // anything is written.
        block.PushArg(m_spSession, none);
        FAIL() << "no throw";
    } catch (const opl::RetCodeFull& thrown) {
        EXPECT_EQ(thrown, O_E_BAD_TYPEID);
        EXPECT_EQ(InfoLines(thrown).front(), "Cannot find interface typeinfo");
    }
    EXPECT_EQ(block.GetDataSize(), 0);
}

TEST_F(RemoteReferences, EncodeFailureNamesItsFrames)
{
    CFailingCtx failing;
    oipc::CSerializeArgs args(&failing);
    opl::CSimpleSmartPtrT<IWidget> none;
    std::vector<std::string> lines = InfoLines(args.PushArg(m_spSession, none));
    ASSERT_GE(lines.size(), 2u);
    // The interface encoder's frame sits just inside the PushArg frame; the session's own lines
    // come before it.
    EXPECT_EQ(lines[lines.size() - 2], "Where: CSerializeInterfaceT::Encode");
    EXPECT_EQ(lines.back(), "Where: CSerializeArgs::PushArg [opl::RetCode (CSerializeArgs::*PFN)(const SpSession&, "
                            "const T&, Int2Type<interfaceType>)]");
}
