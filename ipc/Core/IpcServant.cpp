/*
 * Builds the Exception replies that servants send: one from a class name and message, and one that
 * carries a RetCodeFull as the UTF-8 text of its dump under the class "opl::RetCode".
 */
#include "ipc/Core/IpcServant.h"

#include "ipc/Messages/Messages.h"
#include "opl/encode/StrConv.h"

namespace oipc {

opl::RetCodeFull CIpcServant::CreateAndBuildExceptionMessage(const char* className, const char* message,
                                                             opl::CSimpleSmartPtrT<FMessage>* reply)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcServant::CreateAndBuildExceptionMessage", rc);
    try {
        CMsgException* exception = new CMsgException();
        // The message is owned by the counted pointer before its strings are assigned, so it is
        // freed if an assignment throws.
        opl::CSimpleSmartPtrT<FMessage> held(exception);
        exception->m_sClassName = className;
        exception->m_sMessage = message;
        *reply <<= held;
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

opl::RetCodeFull CIpcServant::CreateAndBuildExceptionMessageByRc(opl::RetCodeFull failure,
                                                                 opl::CSimpleSmartPtrT<FMessage>* reply)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CIpcServant::CreateAndBuildExceptionMessageByRc", rc);
    try {
        const opl::CStrW dump(failure.Dump());
        opl::CStrA text;
        // If the wide dump cannot be converted, the conversion's failure is returned and no reply
        // is built.
        rc = opl::CStrConv::UtfWToUtf8(dump, text);
        if (rc.Failed()) {
            return rc;
        }
        rc = CreateAndBuildExceptionMessage("opl::RetCode", text.Get(), reply);
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

} // namespace oipc
