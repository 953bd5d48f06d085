/*
 * Tests CommandContextHelper's dump and its property lookup and update on
 * pluginservice::CommandContext objects that the helpers below build directly. A context starts
 * with only Status and CommandId. SetPaths and SetProperties then add arrays, and property arrays
 * may contain null slots. Each test compares the helper's return codes, the text it writes out and
 * the resulting array contents against exact expected values.
 */
#include "ui/mac/DriveOptions/CommandContextHelper.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "opl/encode/linux/CFStringConv.h"
#include "tools/agent-standin/StandinText.h"

namespace {

namespace pluginservice = com::olvane::client::drive::agent::services::pluginservice;

typedef opl::CSimpleSmartPtrT<pluginservice::CommandContext> SpContext;
typedef opl::CSimpleSmartPtrT<pluginservice::CommandContextProperty> SpProperty;

std::string Narrow(const opl::CStrW& text)
{
    return agentstandin::Utf8(text);
}

// PathArray and Properties stay unset, so DumpContext leaves out their sections (see the bare
// case).
SpContext MakeContext(int status, int commandId)
{
    SpContext context(pluginservice::CommandContext::CreateInstance());
    context->Status = status;
    context->CommandId = commandId;
    return context;
}

// An ASSERT failure here returns only from this helper; the test keeps running and fails later on
// the wrong dump.
void SetPaths(SpContext& context, const std::vector<const wchar_t*>& paths)
{
    context->PathArray = oipc::CArrayT<opl::CStrW>::CreateInstance();
    ASSERT_EQ(O_S_OK, context->PathArray->SetSize(static_cast<int>(paths.size())).Num());
    for (size_t at = 0; at < paths.size(); ++at) {
        (*context->PathArray)[static_cast<int>(at)] = opl::CStrW(paths[at]);
    }
}

// Name and value pairs; a null name leaves a null entry.
void SetProperties(SpContext& context, const std::vector<std::pair<const wchar_t*, const wchar_t*>>& entries)
{
    context->Properties = oipc::CArrayT<SpProperty>::CreateInstance();
    ASSERT_EQ(O_S_OK, context->Properties->SetSize(static_cast<int>(entries.size())).Num());
    for (size_t at = 0; at < entries.size(); ++at) {
        // After SetSize the slot stays empty, which lets the lookup tests check that null entries
        // are skipped.
        if (entries[at].first == nullptr) {
            continue;
        }
        SpProperty property(pluginservice::CommandContextProperty::CreateInstance());
        property->Name = opl::CStrW(entries[at].first);
        property->Value = opl::CStrW(entries[at].second);
        (*context->Properties)[static_cast<int>(at)] = property;
    }
}

std::string Dump(SpContext& context)
{
    // The buffer starts out non-empty, so the expected strings prove that DumpContext replaces its
    // output rather than appending to it.
    opl::CStrW out(L"old text");
    CommandContextHelper::DumpContext(context, out);
    return Narrow(out);
}

TEST(CommandContextDump, WritesTheFieldsThatArePresent)
{
    SpContext bare = MakeContext(4, 7);
    EXPECT_EQ("CMCommandContext dump\nContext.Status: 4\nContext.CommandId: 7\n", Dump(bare));

    // Arrays that are present but empty still print their headings, unlike the unset arrays in the
    // bare case.
    SpContext empty = MakeContext(0, -1);
    SetPaths(empty, {});
    SetProperties(empty, {});
    EXPECT_EQ("CMCommandContext dump\nContext.Status: 0\nContext.CommandId: -1\n"
              "Context.PathArray: \nContext.Properties: \n",
              Dump(empty));

    SpContext full = MakeContext(5, 102);
    SetPaths(full, {L"/Volumes/team/a.txt", L"/Volumes/team/b \u00e9.txt"});
    SetProperties(full, {{L"msg_caption", L"Title"}, {L"msg_response", L""}});
    EXPECT_EQ("CMCommandContext dump\nContext.Status: 5\nContext.CommandId: 102\n"
              "Context.PathArray: \n/Volumes/team/a.txt\n/Volumes/team/b \xc3\xa9.txt\n"
              "Context.Properties: \nmsg_caption = Title\nmsg_response = \n",
              Dump(full));
}

TEST(CommandContextProperties, GetFindsTheFirstEntryOfTheName)
{
    SpContext context = MakeContext(0, 1);
    opl::CStrW value(L"kept");
    // A null context and a context with no Properties array both give O_E_NULL_POINTER.
    EXPECT_EQ(O_E_NULL_POINTER, CommandContextHelper::GetContextProperty(SpContext(), L"a", value).Num());
    EXPECT_EQ(O_E_NULL_POINTER, CommandContextHelper::GetContextProperty(context, L"a", value).Num());

    SetProperties(context, {{nullptr, nullptr}, {L"msg_text", L"first"}, {L"msg_text", L"second"}});
    // Names match case-sensitively, so the uppercase name is not found. The result's dump names
    // the function, and value keeps its old text.
    const opl::RetCodeFull missing = CommandContextHelper::GetContextProperty(context, L"MSG_TEXT", value);
    EXPECT_EQ(O_E_NOT_FOUND, missing.Num());
    EXPECT_NE(std::wstring::npos,
              std::wstring(missing.Dump()).find(L"Where: CommandContextHelper::GetContextProperty"));
    EXPECT_EQ("kept", Narrow(value));
    // With two entries of the same name, the earlier one ("first") is returned.
    EXPECT_EQ(O_S_OK, CommandContextHelper::GetContextProperty(context, L"msg_text", value).Num());
    EXPECT_EQ("first", Narrow(value));
}

TEST(CommandContextProperties, GetAsCFStringHandsOutANewString)
{
    SpContext context = MakeContext(0, 1);
    SetProperties(context, {{L"msg_caption", L"Caption \u00e4"}});
    CFStringRef text = nullptr;
    // A successful call creates a new CFString that the caller owns; it is released below.
    ASSERT_EQ(O_S_OK, CommandContextHelper::GetContextPropertyCFS(context, L"msg_caption", &text).Num());
    opl::CStrW back;
    ASSERT_EQ(O_S_OK, opl::CCFStringConv::CFString2CStrW(text, back).Num());
    EXPECT_EQ(L"Caption \u00e4", std::wstring(back.Get()));
    // A string already there is refused by the conversion.
    EXPECT_EQ(O_E_INVALID_PARAMETER, CommandContextHelper::GetContextPropertyCFS(context, L"msg_caption", &text).Num());
    // This releases the string from the first call; the refused call did not replace it.
    CFRelease(text);
    CFStringRef none = nullptr;
    // A missing name leaves the out pointer null.
    EXPECT_EQ(O_E_NOT_FOUND, CommandContextHelper::GetContextPropertyCFS(context, L"other", &none).Num());
    EXPECT_EQ(nullptr, none);
}

TEST(CommandContextProperties, SetReplacesOrAppendsAndIsSeenThroughEveryReference)
{
    EXPECT_EQ(O_E_NULL_POINTER, CommandContextHelper::SetContextProperty(SpContext(), L"a", opl::CStrW(L"v")).Num());
    SpContext context = MakeContext(0, 1);
    // other refers to the same object, so setting a property through it is visible through
    // context. The first set also creates the Properties array.
    SpContext other = context;
    ASSERT_EQ(O_S_OK, CommandContextHelper::SetContextProperty(other, L"msg_response", opl::CStrW(L"1")).Num());
    ASSERT_TRUE(context->Properties.IsValid());
    EXPECT_EQ(1, context->Properties->GetSize());
    // Setting an existing name replaces its value in place, so the size stays 1. A new name is
    // appended after it, as the dump order shows.
    ASSERT_EQ(O_S_OK, CommandContextHelper::SetContextProperty(context, L"msg_response", opl::CStrW(L"0")).Num());
    EXPECT_EQ(1, context->Properties->GetSize());
    ASSERT_EQ(O_S_OK, CommandContextHelper::SetContextProperty(context, L"cmd_synchronous", opl::CStrW(L"true")).Num());
    EXPECT_EQ("CMCommandContext dump\nContext.Status: 0\nContext.CommandId: 1\n"
              "Context.Properties: \nmsg_response = 0\ncmd_synchronous = true\n",
              Dump(context));
}

} // namespace
