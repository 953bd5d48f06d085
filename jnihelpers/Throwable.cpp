/*
 * Wraps a Java throwable: ExceptionOccurred copies the pending exception into a new wrapper while
 * keeping it pending, GetDescription names its class, and Throw raises the wrapped throwable
 * again.
 */
#include "jnihelpers/Throwable.h"

#include <new>

namespace jnih {

using opl::CErrorPolicyStackFuncNamesOnly;
using opl::CStrW;
using opl::RetCodeFull;

CThrowable::~CThrowable() = default;

CThrowable* CThrowable::ExceptionOccurred(JNIEnv* env)
{
    if (env == nullptr)
        return nullptr;
    jthrowable pending = env->ExceptionOccurred();
    if (pending == nullptr)
        return nullptr;
    // The wrapper's class lookup must not run with the exception pending; it is raised again.
    env->ExceptionClear();
    auto* wrapper = new (std::nothrow) CThrowable(env, pending);
    env->Throw(pending);
    // On either failure the wrapper holds no reference, so the pending exception's local reference
    // is deleted here; the exception itself stays raised.
    if (wrapper == nullptr || !wrapper->IsValid()) {
        delete wrapper;
        env->DeleteLocalRef(pending);
        return nullptr;
    }
    return wrapper;
}

RetCodeFull CThrowable::GetDescription(CStrW& text)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CThrowable::GetDescription, "CThrowable::GetDescription", rc);
    rc = GetClassName(text);
    return rc;
}

RetCodeFull CThrowable::Throw()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CThrowable::Throw, "CThrowable::Throw", rc);
    if (Env() == nullptr)
        rc.Set(O_E_NULL_POINTER).AddInfo("m_pEnv cannot be null");
    if (Object() == nullptr)
        rc.Set(O_E_NULL_POINTER).AddInfo("Exception is not initialized.");
    if (rc.Failed())
        return rc;
    // JNI's Throw returns a negative value when it fails, and the class name then goes into the
    // error text.
    if (Env()->Throw(static_cast<jthrowable>(Object())) < 0) {
        CStrW name;
        (void)GetClassName(name);
        rc.Set(O_E_FAILURE).AddInfoW(L"Throw %ls failed", name.Get());
    }
    return rc;
}

} // namespace jnih
