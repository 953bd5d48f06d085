#pragma once
// Reading, writing and dumping the properties of an agent command context. Names are compared
// whole and case-sensitively; of two entries with one name the first is read and replaced.

#include "nativeHelpers/ipc_generated/odagent/odagent_i.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"
#include "platform/corefoundation/CFString.h"

// Works on the caller's objects without locking; none of the operations throws.
class CommandContextHelper {
public:
    typedef com::olvane::client::drive::agent::services::pluginservice::CommandContext CommandContext;

    // Replaces out with a readable dump of status, command id, paths and properties.
    static void DumpContext(opl::CSimpleSmartPtrT<CommandContext>& context, opl::CStrW& out);
    // O_E_NULL_POINTER without a context or a property list; O_E_NOT_FOUND, value untouched,
    // when no entry has the name.
    static opl::RetCodeFull GetContextProperty(const opl::CSimpleSmartPtrT<CommandContext>& context,
                                               const wchar_t* name, opl::CStrW& value);
    // As GetContextProperty; *value must be null and receives a new string the caller releases.
    static opl::RetCodeFull GetContextPropertyCFS(const opl::CSimpleSmartPtrT<CommandContext>& context,
                                                  const wchar_t* name, CFStringRef* value);
    // Replaces the first entry's value, or appends an entry (making the list when there is none).
    static opl::RetCodeFull SetContextProperty(opl::CSimpleSmartPtrT<CommandContext> context, const wchar_t* name,
                                               const opl::CStrW& value);
};
