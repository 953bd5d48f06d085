/*
 * Tests the generated serializers of the plugin service structures against the exact byte blocks
 * they must write and accept. Encode and Decode each open their own session scope and buffer
 * context, so each call stands alone. Decode first loads the given bytes into the context and then
 * lets the serializer read them from the front. BlockCases pairs each structure value with its
 * expected block, and one test encodes, compares, decodes, renders and re-encodes every case. The
 * other tests each pin down one rule: null versus empty arrays, reuse or release of a held
 * structure, skipped trailing fields, failing input and the property name constants.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nativeHelpers/ipc_generated/pluginservice/tests/PluginTestObjects.h"

using namespace plugintest;
using stubtest::CSessionScope;
using stubtest::DumpOf;
using stubtest::Held;
using stubtest::Hex;

namespace {

// The bytes that the serializer of S writes for holder.
template <class S>
Bytes Encode(opl::CSimpleSmartPtrT<S> holder, opl::RetCodeFull* result = nullptr)
{
    // The serializer is built on this scope's session, which lives only until the function
    // returns.
    CSessionScope session;
    oipc::CBufferSerCtx ctx;
    typename S::Serializer serializer(session.Session(), &holder);
    const opl::RetCodeFull rc = serializer.Encode(&ctx);
    // When result is given, a failure goes back to the caller instead of failing the test, so
    // tests of failing encodes can check the code and still get the bytes.
    if (result != nullptr) {
        *result = rc;
    } else {
        EXPECT_TRUE(rc.Succeeded()) << DumpOf(rc);
    }
    // Returns whatever the context holds, even after a failed encode; AFailedEncodeWritesNothing
    // relies on that being empty.
    return Held(ctx);
}

// Decodes one block from the front of bytes into *holder; *rest receives what follows it.
template <class S>
opl::RetCodeFull Decode(const Bytes& bytes, opl::CSimpleSmartPtrT<S>* holder, Bytes* rest = nullptr)
{
    CSessionScope session;
    oipc::CBufferSerCtx ctx;
    // Loads the raw bytes into the context so that the serializer's decode reads them from the
    // front.
    ctx.Encode(bytes.data(), static_cast<long>(bytes.size()));
    typename S::Serializer serializer(session.Session(), holder);
    const opl::RetCodeFull rc = serializer.Decode(&ctx);
    // After the decode, the context holds only the bytes the serializer did not consume, and that
    // remainder is what rest receives.
    if (rest != nullptr) {
        *rest = Held(ctx);
    }
    // The code is returned unchecked because several tests expect failures; holder may already be
    // changed when it fails.
    return rc;
}

// One structure value: its block, and that the block decodes to the same rendering and
// encodes again to the same bytes.
struct BlockCase {
    // Label shown by SCOPED_TRACE when a case fails.
    std::string what;
    // Encodes the case's own value.
    std::function<Bytes()> encode;
    std::function<std::string(const Bytes&, Bytes*)> roundTrip; // decode, render, re-encode
    // Renders the original value, which is the reference the round trip must match.
    std::function<std::string()> render;
    // The exact bytes the encode must give, compared in hex.
    Bytes expected;
};

// Works for any structure type S. The value is captured as a smart pointer, so the encode and
// render lambdas see the same object.
template <class S>
BlockCase Case(const std::string& what, opl::CSimpleSmartPtrT<S> value, const Bytes& expected)
{
    return BlockCase{what,
                     [value] {
                         return Encode(value);
                     },
                     [](const Bytes& bytes, Bytes* again) {
                         // Starts null, so the decode must create the structure itself.
                         opl::CSimpleSmartPtrT<S> decoded;
                         const opl::RetCodeFull rc = Decode(bytes, &decoded);
                         EXPECT_TRUE(rc.Succeeded()) << DumpOf(rc);
                         *again = Encode(decoded);
                         return Render(decoded);
                     },
                     [value] {
                         return Render(value);
                     },
                     expected};
}

std::vector<BlockCase> BlockCases()
{
    // Every NodeInfo field gets a non-default value, so each one lands at its own checkable place
    // in nodeFields.
    auto node = opl::CSimpleSmartPtrT<ps::NodeInfo>(ps::NodeInfo::CreateInstance());
    // The a-umlaut takes two bytes in UTF-8, so this path of 20 characters is written with length
    // 21.
    node->Path = L"/Volumes/Drive/\u00e4.txt";
    node->Flag2 = 1;
    node->Flag3 = 2;
    node->Flag4 = 3;
    node->CreatedDate = L"c";
    node->ModifiedDate = L"m";
    node->LockOwner = L"bob";
    node->LockTimeout = L"10";
    // Negative, so the expected I32(-5) shows the field keeps its sign.
    node->Int9 = -5;
    node->Url = L"https://h/d";
    node->Versioned = 1;
    node->CheckedOut = 0;
    node->Flag13 = 7;

    auto tip = opl::CSimpleSmartPtrT<ps::InfoTip>(ps::InfoTip::CreateInstance());
    tip->Flag1 = 1;
    tip->Text2 = L"tip";

    // The two arguments come out as the first two fields of the context block, 3 and 42 here.
    auto context = Context(3, 42);
    // The empty string is still an element, written as a zero length, so the count is 2.
    context->PathArray = MakeArray<opl::CStrW>({L"/a", L""});
    // The null element is written as the empty block I32(0), and the count stays 2.
    context->Properties =
        MakeArray<opl::CSimpleSmartPtrT<ps::CommandContextProperty>>({Property(L"msg_style", L"4"), nullptr});

    // Arrays set to empty write count 0, unlike the count -1 that the default CommandContext case
    // writes for arrays never set.
    auto emptyArrays = Context(0, 0);
    emptyArrays->PathArray = MakeArray<opl::CStrW>({});
    emptyArrays->Properties = MakeArray<opl::CSimpleSmartPtrT<ps::CommandContextProperty>>({});

    auto resource = opl::CSimpleSmartPtrT<ps::ResourceId>(ps::ResourceId::CreateInstance());
    resource->Text1 = L"icon";
    resource->Int2 = 9;

    // A descriptor with every level: resources, a command with properties, children of which
    // one is null and one has children of its own.
    auto descriptor = Descriptor(L"Lock");
    descriptor->Int1 = 1;
    descriptor->Int2 = 2;
    // The same resource object sits inside the descriptor, so its inner block must match the
    // filled ResourceId case.
    descriptor->Resource5 = resource;
    // Context(0, 17) gives command fields 0 and 17. Its PathArray stays null and appears as
    // I32(-1) in the expected block.
    descriptor->Command = Context(0, 17);
    descriptor->Command->Properties =
        MakeArray<opl::CSimpleSmartPtrT<ps::CommandContextProperty>>({Property(L"cmd_synchronous", L"true")});
    auto child = Descriptor(L"child");
    child->Children = MakeArray<opl::CSimpleSmartPtrT<ps::UIControlDescriptor>>({Descriptor(L"grandchild")});
    // The count 2 comes first, then the child's block, then I32(0) for the null child.
    descriptor->Children = MakeArray<opl::CSimpleSmartPtrT<ps::UIControlDescriptor>>({child, nullptr});

    // The second argument ends up as the last field of the attribute block, -1 here.
    auto attribute = Attribute(L"a", -1);
    attribute->Text2 = L"b";
    attribute->Text3 = L"c";

    // Fields of node in declaration order; Block puts their total length in front.
    const Bytes nodeFields = Cat({Str("/Volumes/Drive/\xc3\xa4.txt"), Byte(1), Byte(2), Byte(3), Str("c"), Str("m"),
                                  Str("bob"), Str("10"), I32(-5), Str("https://h/d"), Byte(1), Byte(0), Byte(7)});
    // Each block is a big-endian 32-bit length followed by its fields, and each text is a 32-bit
    // length followed by its UTF-8 bytes. In the property case, the name length is 0x0C for the 12
    // bytes of msg_response and the value length is 2 for "16". That makes the block length 4 + 12
    // + 4 + 2 = 22 = 0x16. The default NodeInfo is 34 bytes: six texts of 4 bytes, one 4-byte
    // integer and six single bytes. The default CommandContext writes its null arrays as count -1,
    // all 0xFF.
    return {
        // Defaults: every field is written, so no existing structure is the empty block.
        Case("default NodeInfo", opl::CSimpleSmartPtrT<ps::NodeInfo>(ps::NodeInfo::CreateInstance()),
             Cat({I32(34), Str(""), Byte(0), Byte(0), Byte(0), Str(""), Str(""), Str(""), Str(""), I32(0), Str(""),
                  Byte(0), Byte(0), Byte(0)})),
        Case("default InfoTip", opl::CSimpleSmartPtrT<ps::InfoTip>(ps::InfoTip::CreateInstance()),
             Cat({I32(5), Byte(0), Str("")})),
        Case("default CommandContext", Context(0, 0),
             {0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
        Case("default CommandContextProperty",
             opl::CSimpleSmartPtrT<ps::CommandContextProperty>(ps::CommandContextProperty::CreateInstance()),
             Cat({I32(8), Str(""), Str("")})),
        Case("default UIControlDescriptor", Descriptor(L""),
             Cat({I32(32), I32(0), I32(0), Str(""), I32(0), I32(0), I32(0), I32(0), I32(-1)})),
        Case("default ResourceId", opl::CSimpleSmartPtrT<ps::ResourceId>(ps::ResourceId::CreateInstance()),
             Cat({I32(8), Str(""), I32(0)})),
        Case("default UIRemoteAttribute",
             opl::CSimpleSmartPtrT<ps::UIRemoteAttribute>(ps::UIRemoteAttribute::CreateInstance()),
             Cat({I32(16), Str(""), Str(""), Str(""), I32(0)})),
        // Null structures are the empty block.
        Case("null NodeInfo", opl::CSimpleSmartPtrT<ps::NodeInfo>(), I32(0)),
        Case("null InfoTip", opl::CSimpleSmartPtrT<ps::InfoTip>(), I32(0)),
        Case("null CommandContext", opl::CSimpleSmartPtrT<ps::CommandContext>(), I32(0)),
        Case("null CommandContextProperty", opl::CSimpleSmartPtrT<ps::CommandContextProperty>(), I32(0)),
        Case("null UIControlDescriptor", opl::CSimpleSmartPtrT<ps::UIControlDescriptor>(), I32(0)),
        Case("null ResourceId", opl::CSimpleSmartPtrT<ps::ResourceId>(), I32(0)),
        Case("null UIRemoteAttribute", opl::CSimpleSmartPtrT<ps::UIRemoteAttribute>(), I32(0)),
        // Filled values; lengths of texts count UTF-8 bytes, not characters.
        Case("filled NodeInfo", node, Block(nodeFields)),
        Case("filled InfoTip", tip, Block(Cat({Byte(1), Str("tip")}))),
        Case("property", Property(L"msg_response", L"16"),
             {0,   0,   0,   0x16, 0,   0,   0,   0x0C, 'm', 's', 'g', '_',  'r',
              'e', 's', 'p', 'o',  'n', 's', 'e', 0,    0,   0,   2,   0x31, 0x36}),
        Case("context with paths and properties (one null)", context,
             Block(Cat({I32(3), I32(42), I32(2), Str("/a"), Str(""), I32(2), Block(Cat({Str("msg_style"), Str("4")})),
                        I32(0)}))),
        Case("context with empty arrays", emptyArrays, Block(Cat({I32(0), I32(0), I32(0), I32(0)}))),
        Case("filled ResourceId", resource, Block(Cat({Str("icon"), I32(9)}))),
        Case("nested descriptor", descriptor,
             Block(
                 Cat({I32(1), I32(2), Str("Lock"), I32(0), Block(Cat({Str("icon"), I32(9)})), I32(0),
                      Block(Cat({I32(0), I32(17), I32(-1), I32(1), Block(Cat({Str("cmd_synchronous"), Str("true")}))})),
                      I32(2),
                      Block(Cat({I32(0), I32(0), Str("child"), I32(0), I32(0), I32(0), I32(0), I32(1),
                                 PlainDescriptor("grandchild")})),
                      I32(0)}))),
        Case("filled UIRemoteAttribute", attribute, Block(Cat({Str("a"), Str("b"), Str("c"), I32(-1)}))),
    };
}

TEST(PluginStructures, BlocksAndRoundTrips)
{
    // Each case is checked three ways: its exact bytes, its rendering after a decode, and its
    // bytes after re-encoding the decoded value.
    for (const BlockCase& each : BlockCases()) {
        SCOPED_TRACE(each.what);
        const Bytes block = each.encode();
        EXPECT_EQ(Hex(each.expected), Hex(block));
        Bytes again;
        // Renderings are compared because the decoded structure is a separate object from the
        // original.
        EXPECT_EQ(each.render(), each.roundTrip(block, &again));
        // Re-encoding the decoded value must reproduce the block byte for byte.
        EXPECT_EQ(Hex(block), Hex(again));
    }
}

// Three levels deep, with nulls at two levels and a non-ASCII property value.
TEST(PluginStructures, NestedLevelsComeBackIntact)
{
    auto descriptor = Descriptor(L"top");
    descriptor->Command = Context(1, 2);
    descriptor->Command->PathArray = MakeArray<opl::CStrW>({L"/x"});
    descriptor->Command->Properties = MakeArray<opl::CSimpleSmartPtrT<ps::CommandContextProperty>>(
        {Property(L"msg_caption", L"Caption"), Property(L"msg_text", L"\u00fcber")});
    auto child = Descriptor(L"child");
    child->Command = Context(3, 4);
    child->Children = MakeArray<opl::CSimpleSmartPtrT<ps::UIControlDescriptor>>({nullptr, Descriptor(L"leaf")});
    descriptor->Children = MakeArray<opl::CSimpleSmartPtrT<ps::UIControlDescriptor>>({child, nullptr});

    opl::CSimpleSmartPtrT<ps::UIControlDescriptor> copy;
    // ASSERT rather than EXPECT, because the checks below mean nothing after a failed decode.
    ASSERT_TRUE(Decode(Encode(descriptor), &copy).Succeeded());
    // Compared against a literal as well as against Render(descriptor), so a render fault shared
    // by both sides cannot hide a lost level. Null structures and arrays print as null, arrays are
    // bracketed with | between elements, and properties print as name=value.
    EXPECT_EQ("{0,0,top,null,null,null,{1,2,[/x],[{msg_caption=Caption}|{msg_text=\u00fcber}]},"
              "[{0,0,child,null,null,null,{3,4,null,null},[null|{0,0,leaf,null,null,null,null,null}]}|null]}",
              Render(copy));
    EXPECT_EQ(Render(descriptor), Render(copy));
}

TEST(PluginStructures, EmptyAndNullArraysStayApart)
{
    // An array set to empty and an array never set must decode differently: valid with size 0,
    // versus not valid.
    auto empty = Context(0, 0);
    empty->PathArray = MakeArray<opl::CStrW>({});
    opl::CSimpleSmartPtrT<ps::CommandContext> decodedEmpty;
    ASSERT_TRUE(Decode(Encode(empty), &decodedEmpty).Succeeded());
    // Checked before GetSize, which is called through the array pointer.
    ASSERT_TRUE(decodedEmpty->PathArray.IsValid());
    EXPECT_EQ(0, decodedEmpty->PathArray->GetSize());

    opl::CSimpleSmartPtrT<ps::CommandContext> decodedNull;
    ASSERT_TRUE(Decode(Encode(Context(0, 0)), &decodedNull).Succeeded());
    EXPECT_FALSE(decodedNull->PathArray.IsValid());
    EXPECT_FALSE(decodedNull->Properties.IsValid());
}

TEST(PluginStructures, DecodingIntoAHeldStructureReusesIt)
{
    // The decode writes into the structure already held instead of replacing it, and both old
    // fields are overwritten.
    opl::CSimpleSmartPtrT<ps::CommandContextProperty> holder = Property(L"old", L"value");
    ps::CommandContextProperty* before = holder;
    ASSERT_TRUE(Decode(Block(Cat({Str("new"), Str("v")})), &holder).Succeeded());
    EXPECT_EQ(before, static_cast<ps::CommandContextProperty*>(holder));
    EXPECT_EQ("{new=v}", Render(holder));
}

TEST(PluginStructures, TheEmptyBlockReleasesAHeldStructure)
{
    opl::CSimpleSmartPtrT<ps::NodeInfo> holder(ps::NodeInfo::CreateInstance());
    // A second reference, so the count after the decode shows whether holder let go.
    opl::CSimpleSmartPtrT<ps::NodeInfo> watcher = holder;
    ASSERT_TRUE(Decode(I32(0), &holder).Succeeded());
    EXPECT_FALSE(holder.IsValid());
    // Only the watcher holds it now.
    EXPECT_EQ(2, watcher->AddRef());
    EXPECT_EQ(1, watcher->Release());
}

TEST(PluginStructures, BytesAfterTheLastFieldLeaveWithTheBlock)
{
    opl::CSimpleSmartPtrT<ps::ResourceId> holder;
    Bytes rest;
    // The block carries a third text after ResourceId's two fields. Decoding skips it because the
    // block length covers it, so only the trailing I32(77) is left over.
    const Bytes bytes = Cat({Block(Cat({Str("r"), I32(5), Str("extra")})), I32(77)});
    ASSERT_TRUE(Decode(bytes, &holder, &rest).Succeeded());
    EXPECT_EQ("{r,5}", Render(holder));
    EXPECT_EQ(Hex(I32(77)), Hex(rest));
}

// A block that ends before its last field, a length that does not fit and counts out of range
// fail and read nothing past the bytes received.
TEST(PluginStructures, FaultyBlocksFail)
{
    // code is the expected error number, and line is a substring the dumped result must contain.
    struct FaultCase {
        std::string what;
        Bytes bytes;
        std::function<opl::RetCodeFull(const Bytes&)> decode;
        RetCodePi code;
        std::string line;
    };
    auto asProperty = [](const Bytes& bytes) {
        opl::CSimpleSmartPtrT<ps::CommandContextProperty> holder;
        return Decode(bytes, &holder);
    };
    auto asContext = [](const Bytes& bytes) {
        opl::CSimpleSmartPtrT<ps::CommandContext> holder;
        return Decode(bytes, &holder);
    };
    auto asDescriptor = [](const Bytes& bytes) {
        opl::CSimpleSmartPtrT<ps::UIControlDescriptor> holder;
        return Decode(bytes, &holder);
    };
    // In the case of a block longer than the bytes, the length says 40 but only Str("x") follows,
    // which is 5 bytes. The nested case cuts the command block after its first integer, so the
    // error names CommandId. For arrays, -1 is the null count, so -2 is the first value out of
    // range.
    const std::vector<FaultCase> cases = {
        {"block ends before a field", Block(Str("only the name")), asProperty, O_E_INVALID_DATA,
         "The block ends before the field Value"},
        {"negative block length", I32(-1), asProperty, O_E_FAILURE, "Invalid argument block length -1"},
        {"block longer than the bytes", Cat({I32(40), Str("x")}), asProperty, O_E_FAILURE,
         "Invalid argument block length 40"},
        {"string length below -1", Block(Cat({I32(-2), Str("v")})), asProperty, O_E_FAILURE,
         "Invalid string length -2"},
        {"array count below -1", Block(Cat({I32(0), I32(0), I32(-2), I32(-1)})), asContext, O_E_LENGTH_ERROR,
         "Where: CCommandContextSerializable::Decode"},
        {"array count beyond the bytes", Block(Cat({I32(0), I32(0), I32(0x7FFFFFFF), I32(-1)})), asContext, O_E_FAILURE,
         "Where: CCommandContextSerializable::Decode"},
        {"nested block cut short",
         Block(Cat({I32(0), I32(0), Str(""), I32(0), I32(0), I32(0), Block(I32(1)), I32(-1)})), asDescriptor,
         O_E_INVALID_DATA, "The block ends before the field CommandId"},
    };
    for (const FaultCase& each : cases) {
        SCOPED_TRACE(each.what);
        const opl::RetCodeFull rc = each.decode(each.bytes);
        // Both the number and a line of the dump are checked, since several cases share
        // O_E_FAILURE.
        EXPECT_EQ(each.code, rc.Num()) << DumpOf(rc);
        EXPECT_NE(std::string::npos, DumpOf(rc).find(each.line)) << DumpOf(rc);
    }
}

TEST(PluginStructures, AFailedDecodeKeepsTheFieldsReadSoFar)
{
    opl::CSimpleSmartPtrT<ps::CommandContextProperty> holder;
    // The block holds only the name, so reading Value fails.
    const opl::RetCodeFull rc = Decode(Block(Str("name")), &holder);
    EXPECT_EQ(O_E_INVALID_DATA, rc.Num());
    EXPECT_NE(std::string::npos, DumpOf(rc).find("Where: CCommandContextPropertySerializable::Decode"));
    // The structure was created and its name set before the failure, and the holder keeps both.
    EXPECT_EQ("{name=}", Render(holder));
}

TEST(PluginStructures, AFailedEncodeWritesNothing)
{
    auto node = opl::CSimpleSmartPtrT<ps::NodeInfo>(ps::NodeInfo::CreateInstance());
    node->Path = L"/fine";
    // A surrogate code unit with no partner, which has no UTF-8 form, so converting Url fails.
    const wchar_t lone[] = {0xD800, 0};
    node->Url = lone;
    opl::RetCodeFull rc;
    const Bytes written = Encode(node, &rc);
    EXPECT_EQ(O_E_INVALID_PARAMETER, rc.Num()) << DumpOf(rc);
    EXPECT_NE(std::string::npos, DumpOf(rc).find("Where: CNodeInfoSerializable::Encode")) << DumpOf(rc);
    // Path comes before Url and converts without error, yet the buffer is empty: a failed encode
    // leaves no partial block.
    EXPECT_TRUE(written.empty()) << Hex(written);
}

TEST(PluginStructures, CommandContextPropertyNames)
{
    struct {
        const wchar_t* got;
        const wchar_t* expected;
    } names[] = {
        {ps::CommandContextConst::get_P_MSGB_CAPTION(), L"msg_caption"},
        {ps::CommandContextConst::get_P_MSGB_TEXT(), L"msg_text"},
        {ps::CommandContextConst::get_P_MSGB_STYLE(), L"msg_style"},
        {ps::CommandContextConst::get_P_MSGB_RESPONSE(), L"msg_response"},
        {ps::CommandContextConst::get_P_CMD_SYNCHRONOUS(), L"cmd_synchronous"},
        {ps::CommandContextConst::get_P_CMD_SYNCHRONOUS_TRUE(), L"true"},
    };
    for (const auto& each : names) {
        // EXPECT_STREQ compares the texts, not the pointers.
        EXPECT_STREQ(each.expected, each.got);
    }
    // Kept in one static: every call gives the same text.
    EXPECT_EQ(ps::CommandContextConst::get_P_MSGB_TEXT(), ps::CommandContextConst::get_P_MSGB_TEXT());
}

} // namespace
