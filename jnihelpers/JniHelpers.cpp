#include "jnihelpers/JniHelpers.h"

#include <new>

#include "jnihelpers/Utf16.h"
#include "opl/encode/StrConv.h"

namespace jnih {

using opl::CErrorPolicyStackFuncNamesOnly;
using opl::CStrW;
using opl::RetCodeFull;

void CDestRawStrAdapterJchar::SetCapacity(std::size_t n)
{
    m_owned.reset();
    m_pBuffer = nullptr;
    m_capacity = 0;
    m_length = 0;
    m_allocFailed = false;
    m_owned.reset(new (std::nothrow) jchar[n + 1]);
    if (!m_owned) {
        m_allocFailed = true;
        return;
    }
    m_pBuffer = m_owned.get();
    m_pBuffer[0] = 0;
    m_capacity = n + 1;
}

bool CDestRawStrAdapterJchar::Append(jchar unit) noexcept
{
    if (m_length + 1 >= m_capacity)
        return false;
    m_pBuffer[m_length++] = unit;
    m_pBuffer[m_length] = 0;
    return true;
}

namespace {

using CJcharToWDecoder = utf16::CDecodeUtf16T<utf16::CSourceJchar>;
using CJcharToWEncoder = opl::utf::CEncodeUtf32T<opl::utf::CDestinationStrT<CStrW>>;
using CWToJcharDecoder = opl::utf::CDecodeUtf32T<opl::utf::CSourceStrT<CStrW>>;
template <class D>
using CWToJcharEncoderT = utf16::CEncodeUtf16T<opl::utf::CDestinationStrT<D>>;

template <class Encoder, class D>
RetCodeFull PumpWideToJchar(const CStrW& s, D& destination)
{
    CWToJcharDecoder decoder;
    decoder.SetSource(s);
    Encoder encoder;
    encoder.SetDestination(destination);
    return opl::utf::CConvT<CWToJcharDecoder, Encoder, sizeof(wchar_t), sizeof(jchar)>::stPump(decoder, encoder);
}

// Text without surrogates on either side needs no decoding: each unit is one character.
bool HasNoSurrogates(const jchar* units, jsize n) noexcept
{
    for (jsize i = 0; i < n; ++i) {
        if (units[i] >= 0xD800 && units[i] < 0xE000)
            return false;
    }
    return true;
}

bool IsPlainBmp(const CStrW& s) noexcept
{
    const wchar_t* p = s.Get();
    for (std::size_t i = 0, n = s.Length(); i < n; ++i) {
        const auto cp = static_cast<unsigned int>(p[i]);
        if (cp >= 0xD800 && (cp < 0xE000 || cp >= 0x10000))
            return false;
    }
    return true;
}

} // namespace

CStrW CJniHelper::JString2CStrW(JNIEnv* env, jstring s)
{
    CStrW result;
    if (env == nullptr || s == nullptr)
        return result;
    const jsize n = env->GetStringLength(s);
    const jchar* units = env->GetStringChars(s, nullptr);
    if (units == nullptr)
        return result; // OutOfMemoryError is pending for the Java caller
    try {
        if (HasNoSurrogates(units, n)) {
            if (n > 0 && result.Resize(static_cast<std::size_t>(n))) {
                wchar_t* out = result.Get();
                for (jsize i = 0; i < n; ++i)
                    out[i] = static_cast<wchar_t>(units[i]);
            }
        } else {
            const utf16::SUnits source{units, static_cast<std::size_t>(n)};
            if (opl::CStrConv::UtfnDecodeStrEncodeStrT<CJcharToWDecoder, CJcharToWEncoder>(source, result).Failed())
                result.Empty();
        }
    } catch (const std::bad_alloc&) {
        result.Empty();
    }
    env->ReleaseStringChars(s, units);
    return result;
}

jstring CJniHelper::CStrW2JString(JNIEnv* env, const CStrW& s)
{
    if (env == nullptr)
        return nullptr;
    CDestRawStrAdapterJchar adapter;
    if (IsPlainBmp(s)) {
        adapter.SetCapacity(s.Length());
        const wchar_t* p = s.Get();
        for (std::size_t i = 0, n = s.Length(); i < n && adapter.Append(static_cast<jchar>(p[i])); ++i) {
        }
    } else {
        using CCounter = opl::CStrConv::CFakeDstStrT<jchar>;
        CCounter counter;
        if (PumpWideToJchar<CWToJcharEncoderT<CCounter>>(s, counter).Succeeded()) {
            adapter.SetCapacity(counter.Length());
            if (PumpWideToJchar<CWToJcharEncoderT<CDestRawStrAdapterJchar>>(s, adapter).Failed())
                adapter.SetCapacity(0);
        }
    }
    static const jchar kEmpty = 0;
    const jchar* units = adapter.Get() != nullptr ? adapter.Get() : &kEmpty;
    return env->NewString(units, static_cast<jsize>(adapter.Length()));
}

RetCodeFull CJniHelper::FindClass(JNIEnv* env, const char* name, jclass& cls)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CJniHelper::FindClass, "CJniHelper::FindClass", rc);
    if (env == nullptr || name == nullptr)
        return rc = O_E_INVALID_PARAMETER;
    jclass found = env->FindClass(name);
    if (found == nullptr)
        return rc.Set(O_E_NOT_FOUND).AddInfo("Class %s not found.", name);
    cls = found;
    return rc;
}

RetCodeFull CJniHelper::GetMethodIdGeneric(JNIEnv* env, TMethodGetter getter, const char* className,
                                           const char* name, const char* sig, jmethodID& id)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CJniHelper::GetMethodIdGeneric, "CJniHelper::GetMethodIdGeneric", rc);
    if (env == nullptr || getter == nullptr || name == nullptr || sig == nullptr)
        return rc = O_E_INVALID_PARAMETER;
    jclass cls = nullptr;
    rc = FindClass(env, className, cls);
    if (rc.Failed())
        return rc;
    jmethodID found = getter(env, cls, name, sig);
    env->DeleteLocalRef(cls);
    if (found == nullptr)
        return rc.Set(O_E_NOT_FOUND).AddInfo("Can't get method id: %s", name);
    id = found;
    return rc;
}

RetCodeFull CJniHelper::GetMethodId(JNIEnv* env, const char* className, const char* name, const char* sig,
                                    jmethodID& id)
{
    if (env == nullptr)
        return RetCodeFull(O_E_INVALID_PARAMETER);
    return GetMethodIdGeneric(env, env->functions->GetMethodID, className, name, sig, id);
}

RetCodeFull CJniHelper::TrowJavaNativeException(JNIEnv* env, const char* className, unsigned long code,
                                                jstring message)
{
    RetCodeFull rc;
    if (env == nullptr || className == nullptr)
        return rc = O_E_INVALID_PARAMETER;
    env->ExceptionClear();
    jclass cls = nullptr;
    rc = FindClass(env, className, cls);
    if (rc.Failed())
        return rc;
    jmethodID ctor = env->GetMethodID(cls, cpCtorName, cpCtorSig);
    jthrowable exception = nullptr;
    if (ctor == nullptr) {
        rc.Set(O_E_NOT_FOUND).AddInfo("Constructor of %s(int, String) not found.", className);
    } else {
        exception = static_cast<jthrowable>(env->NewObject(cls, ctor, static_cast<jlong>(code), message));
        if (exception == nullptr)
            rc.Set(O_E_NOT_FOUND).AddInfo("Exception %s creating failed", className);
    }
    env->DeleteLocalRef(cls);
    if (exception != nullptr) {
        env->Throw(exception);
        env->DeleteLocalRef(exception);
    }
    return rc;
}

RetCodeFull CJniHelper::TrowJavaNativeException(JNIEnv* env, const char* className, unsigned long code,
                                                const wchar_t* message)
{
    if (env == nullptr || className == nullptr)
        return RetCodeFull(O_E_INVALID_PARAMETER);
    env->ExceptionClear(); // NewString must not run with an exception pending
    CStrW text;
    try {
        text = message;
    } catch (const std::bad_alloc&) {
        return RetCodeFull(O_E_NOT_ENOUGH_MEMORY);
    }
    jstring jmessage = CStrW2JString(env, text);
    RetCodeFull rc = TrowJavaNativeException(env, className, code, jmessage);
    if (jmessage != nullptr)
        env->DeleteLocalRef(jmessage);
    return rc;
}

CPendingExceptionStash::CPendingExceptionStash(JNIEnv* env) noexcept : m_pEnv(env)
{
    if (m_pEnv == nullptr)
        return;
    m_pending = m_pEnv->ExceptionOccurred();
    if (m_pending != nullptr)
        m_pEnv->ExceptionClear();
}

CPendingExceptionStash::~CPendingExceptionStash()
{
    if (m_pending == nullptr)
        return;
    m_pEnv->ExceptionClear(); // the raised one wins over whatever the calls in between left
    m_pEnv->Throw(m_pending);
    m_pEnv->DeleteLocalRef(m_pending);
}

CJniEnv::~CJniEnv()
{
    if (m_attached) {
        m_pVm->DetachCurrentThread();
        m_attached = false;
        m_pEnv = nullptr;
    }
}

RetCodeFull CJniEnv::InitializeThread(JavaVM* vm)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CJniEnv::InitializeThread, "CJniEnv::InitializeThread", rc);
    if (vm == nullptr)
        return rc.SetSysErr(JNI_EINVAL).AddInfo("Invalid JVM arg.");
    JNIEnv* env = nullptr;
    jint r = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4);
    bool attached = false;
    if (r == JNI_EDETACHED) {
        r = vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
        if (r != JNI_OK)
            return rc.SetSysErr(r).AddInfo("Cannot attach current thread to JavaVM: %d", r);
        attached = true;
    } else if (r != JNI_OK) {
        return rc.SetSysErr(r).AddInfo("Getting JNIenv failed: %d", r);
    }
    m_pVm = vm;
    m_pEnv = env;
    m_attached = attached;
    return rc = attached ? O_S_FALSE : O_S_OK;
}

} // namespace jnih
