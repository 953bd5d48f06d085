/*
 * Reads, writes and dumps the name/value properties of an agent command context. Lookups in
 * GetContextProperty and SetContextProperty both go through FindProperty's linear scan, so both
 * act on the first valid entry with a matching name. GetContextPropertyCFS builds on
 * GetContextProperty and converts only after a successful lookup. Every public method except
 * DumpContext opens an error frame and turns exceptions into its return code through
 * OPL_CATCH_TO_RETCODE.
 */
#include "ui/mac/DriveOptions/CommandContextHelper.h"

#include "opl/encode/linux/CFStringConv.h"

namespace {

namespace pluginservice = com::olvane::client::drive::agent::services::pluginservice;

typedef opl::CSimpleSmartPtrT<pluginservice::CommandContextProperty> SpProperty;

// Null strings read as empty, so the %ls conversions in DumpContext never receive a null pointer.
const wchar_t* TextOf(const opl::CStrW& text)
{
    return text.Get() != nullptr ? text.Get() : L"";
}

// The first entry named name, or null.
pluginservice::CommandContextProperty* FindProperty(pluginservice::CommandContext& context, const wchar_t* name)
{
    // Precondition: context.Properties must be valid; GetContextProperty checks it and
    // SetContextProperty creates it before calling. Invalid slots are skipped, so a null entry
    // never matches.
    oipc::CArrayT<SpProperty>& properties = *context.Properties;
    for (int at = 0; at < properties.GetSize(); ++at) {
        if (properties[at].IsValid() && properties[at]->Name == name) {
            return properties[at];
        }
    }
    return nullptr;
}

} // namespace

void CommandContextHelper::DumpContext(opl::CSimpleSmartPtrT<CommandContext>& context, opl::CStrW& out)
{
    // Cleared first, so an invalid context leaves out empty rather than holding a previous dump.
    out.Empty();
    if (!context.IsValid()) {
        return;
    }
    out.Append(L"CMCommandContext dump\n");
    out.FormatAdd(L"Context.Status: %d\n", context->Status);
    out.FormatAdd(L"Context.CommandId: %d\n", context->CommandId);
    // A missing path array or property list leaves out its heading too; invalid property slots are
    // skipped without a line.
    if (context->PathArray.IsValid()) {
        out.Append(L"Context.PathArray: \n");
        const oipc::CArrayT<opl::CStrW>& paths = *context->PathArray;
        for (int at = 0; at < paths.GetSize(); ++at) {
            out.FormatAdd(L"%ls\n", TextOf(paths[at]));
        }
    }
    if (context->Properties.IsValid()) {
        out.Append(L"Context.Properties: \n");
        const oipc::CArrayT<SpProperty>& properties = *context->Properties;
        for (int at = 0; at < properties.GetSize(); ++at) {
            if (properties[at].IsValid()) {
                out.FormatAdd(L"%ls = %ls\n", TextOf(properties[at]->Name), TextOf(properties[at]->Value));
            }
        }
    }
}

opl::RetCodeFull CommandContextHelper::GetContextProperty(const opl::CSimpleSmartPtrT<CommandContext>& context,
                                                          const wchar_t* name, opl::CStrW& value)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CommandContextHelper::GetContextProperty", rc);
    // A null name is refused here because FindProperty compares against it directly.
    if (!context.IsValid() || !context->Properties.IsValid() || name == nullptr) {
        return rc.Set(O_E_NULL_POINTER);
    }
    const pluginservice::CommandContextProperty* found = FindProperty(*context, name);
    if (found == nullptr) {
        return rc.Set(O_E_NOT_FOUND);
    }
    try {
        // Assigned only once the entry is found, so on any error value keeps what the caller had.
        value = found->Value;
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CommandContextHelper::GetContextPropertyCFS(const opl::CSimpleSmartPtrT<CommandContext>& context,
                                                             const wchar_t* name, CFStringRef* value)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CommandContextHelper::GetContextPropertyCFS", rc);
    opl::CStrW text;
    // The conversion runs only when the lookup succeeded; on failure *value is not passed on and
    // rc carries the lookup error.
    rc = GetContextProperty(context, name, text);
    if (rc.Succeeded()) {
        try {
            rc = opl::CCFStringConv::CStrW2CFString(text, value);
        }
        OPL_CATCH_TO_RETCODE(rc)
    }
    return rc;
}

// The smart pointer is taken by value, but the changes land in the object it points to, which the
// caller sees.
opl::RetCodeFull CommandContextHelper::SetContextProperty(opl::CSimpleSmartPtrT<CommandContext> context,
                                                          const wchar_t* name, const opl::CStrW& value)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CommandContextHelper::SetContextProperty", rc);
    if (!context.IsValid() || name == nullptr) {
        return rc.Set(O_E_NULL_POINTER);
    }
    try {
        if (!context->Properties.IsValid()) {
            // The list is made lazily, so a context without properties can still take its first
            // one.
            context->Properties = oipc::CArrayT<SpProperty>::CreateInstance();
        }
        pluginservice::CommandContextProperty* found = FindProperty(*context, name);
        if (found != nullptr) {
            // With duplicate names only the first entry changes; later ones keep their old values.
            found->Value = value;
            return rc;
        }
        SpProperty added(pluginservice::CommandContextProperty::CreateInstance());
        added->Name = opl::CStrW(name);
        added->Value = value;
        oipc::CArrayT<SpProperty>& properties = *context->Properties;
        // Grows the array by one and fills the new last slot; if SetSize fails the new property is
        // not stored and rc carries the error.
        rc = properties.SetSize(properties.GetSize() + 1);
        if (rc.Succeeded()) {
            properties[properties.GetSize() - 1] = added;
        }
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}
