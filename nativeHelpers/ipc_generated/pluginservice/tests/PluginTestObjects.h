/*
 * Gives the plug-in tests three kinds of helpers. Builders create a generated structure and set
 * the few fields a test cares about. Render overloads turn each structure into text: "null" for an
 * empty pointer, otherwise its fields in braces, with nested structures and arrays rendered in
 * place. Byte builders give the wire block of a structure left mostly at its defaults. Tests
 * compare a call's rendered result and encoded messages against these forms, so the field order in
 * each Render and each byte builder must follow the generated structure's order.
 */
#pragma once
// Builders, renderers and noting local objects of the plug-in package, shared by its tests.

#include <initializer_list>
#include <string>

#include "ipc/testing/StubTest.h"
#include "nativeHelpers/ipc_generated/odagent/odagent_i.h"

namespace plugintest {

namespace ps = com::olvane::client::drive::agent::services::pluginservice;

using stubtest::Bytes;
using stubtest::MakeArray;
using stubtest::Narrow;
using stubtest::Render;

// Array types as the generated interfaces take and return them; the last three hold smart
// pointers, so the tests can put null items in them.
typedef oipc::CArrayT<opl::CStrW> CTexts;
typedef oipc::CArrayT<opl::CSimpleSmartPtrT<ps::CommandContextProperty>> CProperties;
typedef oipc::CArrayT<opl::CSimpleSmartPtrT<ps::UIControlDescriptor>> CDescriptors;
typedef oipc::CArrayT<opl::CSimpleSmartPtrT<ps::UIRemoteAttribute>> CAttributes;

inline opl::CSimpleSmartPtrT<ps::CommandContextProperty> Property(const wchar_t* name, const wchar_t* value)
{
    opl::CSimpleSmartPtrT<ps::CommandContextProperty> property(ps::CommandContextProperty::CreateInstance());
    property->Name = name;
    property->Value = value;
    return property;
}

// Only Status and CommandId are set; PathArray and Properties stay as created, and the tests
// expect them to render as null, as in "{7,5,null,null}".
inline opl::CSimpleSmartPtrT<ps::CommandContext> Context(int status, int commandId)
{
    opl::CSimpleSmartPtrT<ps::CommandContext> context(ps::CommandContext::CreateInstance());
    context->Status = status;
    context->CommandId = commandId;
    return context;
}

inline opl::CSimpleSmartPtrT<ps::UIControlDescriptor> Descriptor(const wchar_t* label)
{
    opl::CSimpleSmartPtrT<ps::UIControlDescriptor> descriptor(ps::UIControlDescriptor::CreateInstance());
    descriptor->Label = label;
    return descriptor;
}

// Text2 and Text3 stay as created, so an attribute built as ("a", 1) renders as "{a,,,1}".
inline opl::CSimpleSmartPtrT<ps::UIRemoteAttribute> Attribute(const wchar_t* text1, int number)
{
    opl::CSimpleSmartPtrT<ps::UIRemoteAttribute> attribute(ps::UIRemoteAttribute::CreateInstance());
    attribute->Text1 = text1;
    attribute->Int4 = number;
    return attribute;
}

// ---- rendering: "null", or the fields in braces -------------------------------------------

std::string Render(const opl::CSimpleSmartPtrT<ps::CommandContextProperty>& property);
// Declared ahead of RenderArray so that the unqualified Render in its body finds them; at
// instantiation, argument-dependent lookup searches only the namespaces of the argument types, not
// plugintest.
std::string Render(const opl::CSimpleSmartPtrT<ps::CommandContext>& context);
std::string Render(const opl::CSimpleSmartPtrT<ps::ResourceId>& resource);
std::string Render(const opl::CSimpleSmartPtrT<ps::UIControlDescriptor>& descriptor);
std::string Render(const opl::CSimpleSmartPtrT<ps::UIRemoteAttribute>& attribute);
std::string Render(const opl::CSimpleSmartPtrT<ps::InfoTip>& tip);
std::string Render(const opl::CSimpleSmartPtrT<ps::NodeInfo>& node);

// An empty pointer gives "null" and an empty array gives "[]"; otherwise the items are joined by
// "|", so two items whose second is null give "[{a,,,1}|null]".
template <class S>
std::string RenderArray(const opl::CSimpleSmartPtrT<oipc::CArrayT<opl::CSimpleSmartPtrT<S>>>& items)
{
    if (!items.IsValid()) {
        return "null";
    }
    std::string text = "[";
    for (int index = 0; index < items->GetSize(); ++index) {
        text += (index == 0 ? "" : "|") + Render((*items)[index]);
    }
    return text + "]";
}

inline std::string Render(const opl::CSimpleSmartPtrT<ps::CommandContextProperty>& property)
{
    return property.IsValid() ? "{" + Narrow(property->Name) + "=" + Narrow(property->Value) + "}" : "null";
}

inline std::string Render(const opl::CSimpleSmartPtrT<ps::CommandContext>& context)
{
    if (!context.IsValid()) {
        return "null";
    }
    return "{" + std::to_string(context->Status) + "," + std::to_string(context->CommandId) + "," +
           Render(context->PathArray) + "," + RenderArray(context->Properties) + "}";
}

inline std::string Render(const opl::CSimpleSmartPtrT<ps::ResourceId>& resource)
{
    return resource.IsValid() ? "{" + Narrow(resource->Text1) + "," + std::to_string(resource->Int2) + "}" : "null";
}

inline std::string Render(const opl::CSimpleSmartPtrT<ps::UIControlDescriptor>& descriptor)
{
    if (!descriptor.IsValid()) {
        return "null";
    }
    return "{" + std::to_string(descriptor->Int1) + "," + std::to_string(descriptor->Int2) + "," +
           Narrow(descriptor->Label) + "," + Render(descriptor->Resource4) + "," + Render(descriptor->Resource5) + "," +
           Render(descriptor->Resource6) + "," + Render(descriptor->Command) + "," + RenderArray(descriptor->Children) +
           "}";
}

inline std::string Render(const opl::CSimpleSmartPtrT<ps::UIRemoteAttribute>& attribute)
{
    if (!attribute.IsValid()) {
        return "null";
    }
    return "{" + Narrow(attribute->Text1) + "," + Narrow(attribute->Text2) + "," + Narrow(attribute->Text3) + "," +
           std::to_string(attribute->Int4) + "}";
}

inline std::string Render(const opl::CSimpleSmartPtrT<ps::InfoTip>& tip)
{
    return tip.IsValid() ? "{" + std::to_string(tip->Flag1) + "," + Narrow(tip->Text2) + "}" : "null";
}

inline std::string Render(const opl::CSimpleSmartPtrT<ps::NodeInfo>& node)
{
    if (!node.IsValid()) {
        return "null";
    }
    // Flag2 to Flag4, and then Versioned, CheckedOut and Flag13, are written as digits with no
    // separator. A node with Path "/p" and only Flag13 set to 1 renders as "{/p,000,,,,,0,,001}".
    return "{" + Narrow(node->Path) + "," + std::to_string(node->Flag2) + std::to_string(node->Flag3) +
           std::to_string(node->Flag4) + "," + Narrow(node->CreatedDate) + "," + Narrow(node->ModifiedDate) + "," +
           Narrow(node->LockOwner) + "," + Narrow(node->LockTimeout) + "," + std::to_string(node->Int9) + "," +
           Narrow(node->Url) + "," + std::to_string(node->Versioned) + std::to_string(node->CheckedOut) +
           std::to_string(node->Flag13) + "}";
}

// ---- wire forms ----------------------------------------------------------------------------

using stubtest::Block;
using stubtest::Byte;
using stubtest::Cat;
using stubtest::I32;
using stubtest::I64;
using stubtest::Str;

// The block of a descriptor whose fields other than the label are at their defaults.
inline Bytes PlainDescriptor(const std::string& label)
{
    // Two zero integers and the label come first. Then I32(0) stands for each of the four empty
    // structure fields and I32(-1) for the empty Children array; the null-answer tests show these
    // as the wire forms of an absent structure and an absent array.
    return Block(Cat({I32(0), I32(0), Str(label), I32(0), I32(0), I32(0), I32(0), I32(-1)}));
}

inline Bytes PlainContext(int status, int commandId)
{
    // Status and CommandId, then I32(-1) for each of the two arrays left empty, PathArray and
    // Properties.
    return Block(Cat({I32(status), I32(commandId), I32(-1), I32(-1)}));
}

inline Bytes PlainAttribute(const std::string& text1, int number)
{
    // Text1, then two empty strings for Text2 and Text3, then Int4.
    return Block(Cat({Str(text1), Str(""), Str(""), I32(number)}));
}

} // namespace plugintest
