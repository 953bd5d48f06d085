/*
 * Wraps one Java object reference for native code: Attach takes the object's local reference and a
 * class reference, and each field accessor and method call resolves its id against that class
 * through GetFieldID or GetMethodID, which keep per-wrapper caches keyed by name and signature.
 * Detach and the destructor release the class reference the wrapper looked up itself and clear
 * both caches, so no id stays cached once the wrapper lets go of its class. CreateNewInstance
 * builds a Java object and puts it into a new wrapper, and CVector reaches a java.util.Vector
 * through the same call path.
 */
#include "jnihelpers/Object.h"

#include <new>

#include "jnihelpers/Throwable.h"

namespace jnih {

using opl::CErrorPolicyStackFuncNamesOnly;
using opl::CStrW;
using opl::RetCodeFull;

namespace {

// The key joins name and signature with a separator byte, e.g. "size" and "()I" give
// "size\x1f()I".
std::string CacheKey(const char* name, const char* sig)
{
    std::string key(name);
    key += '\x1f'; // no name holds it, so "a"+"bc" and "ab"+"c" stay apart
    key += sig;
    return key;
}

} // namespace

CObject::CObject(JNIEnv* env, jobject object)
{
    (void)Attach(env, object, nullptr);
}

CObject::~CObject()
{
    // This runs before Detach because Detach clears m_pEnv; the object's reference is deleted
    // here, while Detach deletes only the class reference the wrapper looked up.
    if (m_pEnv != nullptr && m_object != nullptr)
        m_pEnv->DeleteLocalRef(m_object);
    (void)Detach();
}

RetCodeFull CObject::Attach(JNIEnv* env, jobject object, jclass cls)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CObject::Attach, "CObject::Attach", rc);
    (void)Detach();
    if (env == nullptr || object == nullptr)
        return rc.Set(O_E_INVALID_PARAMETER).AddInfo("All parameters must be valid.");
    m_pEnv = env;
    m_object = object;
    // A class from the caller leaves m_ownsClass false, as Detach set it, so neither Detach nor
    // the destructor deletes it.
    if (cls != nullptr)
        m_class = cls;
    else
        rc = InitJavaClass(object);
    if (rc.Failed())
        (void)Detach(); // the object stays the caller's
    return rc;
}

RetCodeFull CObject::InitJavaClass(jobject object)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CObject::InitJavaClass [opl::RetCode(CObject::*PFN)(jobject)]", rc);
    if (object == nullptr)
        return rc.Set(O_E_INVALID_PARAMETER).AddInfo("Object cannot be null");
    if (m_pEnv == nullptr)
        return rc.Set(O_E_INVALID_PARAMETER).AddInfo("m_pEnv cannot be null");
    jclass cls = m_pEnv->GetObjectClass(object);
    if (cls == nullptr)
        return rc.Set(O_E_NOT_FOUND).AddInfo("Class %s not found.", "of the object");
    // A class looked up earlier is deleted before it is replaced, so a second call does not keep
    // two references; a class the caller gave is left alone.
    if (m_ownsClass)
        m_pEnv->DeleteLocalRef(m_class);
    m_class = cls;
    m_ownsClass = true;
    return rc;
}

jobject CObject::Detach() noexcept
{
    // The class reference can be deleted only while m_pEnv is still set, which is why the
    // environment is cleared after it.
    if (m_ownsClass && m_pEnv != nullptr && m_class != nullptr)
        m_pEnv->DeleteLocalRef(m_class);
    m_ownsClass = false;
    jobject object = m_object;
    m_object = nullptr;
    m_class = nullptr;
    m_pEnv = nullptr;
    // Field and method ids belong to the class just released; a later Attach to another class must
    // look them up again.
    m_fieldIds.clear();
    m_methodIds.clear();
    return object;
}

template <class Id, class Lookup>
RetCodeFull CObject::CachedId(std::unordered_map<std::string, Id>& cache, const char* name, const char* sig, Id& id,
                              Lookup lookup, const char* notFound)
{
    RetCodeFull rc;
    // ArgsValid also requires an attached wrapper, so an empty one fails here before any lookup.
    if (!ArgsValid(name, sig))
        return rc = O_E_INVALID_PARAMETER;
    try {
        // Building the key and inserting it into the map can throw std::bad_alloc, which is caught
        // below and turned into O_E_NOT_ENOUGH_MEMORY.
        std::string key = CacheKey(name, sig);
        if (auto hit = cache.find(key); hit != cache.end()) {
            id = hit->second;
            return rc;
        }
        Id found = lookup(name, sig);
        // Only found ids are cached, so a missing name is looked up again on every call; notFound
        // receives name and signature for its two %s.
        if (found == nullptr)
            return rc.Set(O_E_NOT_FOUND).AddInfo(notFound, name, sig);
        cache.emplace(std::move(key), found);
        id = found;
    } catch (const std::bad_alloc&) {
        rc = O_E_NOT_ENOUGH_MEMORY;
    }
    return rc;
}

RetCodeFull CObject::GetFieldID(const char* name, const char* sig, jfieldID& id)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CObject::GetFieldID, "CObject::GetFieldID", rc);
    rc = CachedId(
        m_fieldIds, name, sig, id,
        [this](const char* n, const char* g) {
            return m_pEnv->GetFieldID(m_class, n, g);
        },
        "Can't find field %s,%s");
    return rc;
}

RetCodeFull CObject::GetMethodID(const char* name, const char* sig, jmethodID& id)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CObject::GetMethodID, "CObject::GetMethodID", rc);
    rc = CachedId(
        m_methodIds, name, sig, id,
        [this](const char* n, const char* g) {
            return m_pEnv->GetMethodID(m_class, n, g);
        },
        "Can't find method %s,%s");
    return rc;
}

RetCodeFull CObject::GetClassName(CStrW& name)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CObject::GetClassName, "CObject::GetClassName", rc);
    if (!IsValid())
        return rc.Set(O_E_FAILURE).AddInfo("Instance is not valid");
    // Naming an exception while it is pending is the common case; the lookup runs beside it.
    CPendingExceptionStash stash(m_pEnv);
    CObject classObject;
    // Attaching the class object itself gives the temporary wrapper java.lang.Class as its own
    // looked-up class, whose getName returns the dotted name, e.g. java.lang.String for a wrapper
    // of a Java string.
    rc = classObject.Attach(m_pEnv, m_class, nullptr);
    if (rc.Succeeded())
        rc = classObject.CallStringMethod("getName", "()Ljava/lang/String;", &name);
    (void)classObject.Detach(); // the class reference stays this wrapper's
    return rc;
}

RetCodeFull CObject::FieldForAccess(const char* name, const char* sig, jfieldID& id)
{
    if (!ArgsValid(name, sig))
        return RetCodeFull(O_E_INVALID_PARAMETER);
    return GetFieldID(name, sig, id);
}

RetCodeFull CObject::GetStringField(const char* name, CStrW& value)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CObject::GetStringField, "CObject::GetStringField", rc);
    jfieldID id = nullptr;
    rc = FieldForAccess(name, "Ljava/lang/String;", id);
    if (rc.Failed())
        return rc;
    // GetObjectField returns a new local reference, which is deleted once its text is copied; a
    // null field skips both steps.
    auto text = static_cast<jstring>(m_pEnv->GetObjectField(m_object, id));
    if (text != nullptr) {
        value = CJniHelper::JString2CStrW(m_pEnv, text);
        m_pEnv->DeleteLocalRef(text);
    }
    return rc;
}

RetCodeFull CObject::GetIntField(const char* name, int& value)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CObject::GetIntField, "CObject::GetIntField", rc);
    jfieldID id = nullptr;
    // The signature "I" matches only a Java int field; a field of another type is reported as not
    // found.
    if ((rc = FieldForAccess(name, "I", id)).Succeeded())
        value = m_pEnv->GetIntField(m_object, id);
    return rc;
}

RetCodeFull CObject::GetObjectField(const char* name, const char* sig, jobject& value)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CObject::GetObjectField, "CObject::GetObjectField", rc);
    jfieldID id = nullptr;
    if ((rc = FieldForAccess(name, sig, id)).Succeeded())
        value = m_pEnv->GetObjectField(m_object, id);
    return rc;
}

RetCodeFull CObject::SetIntField(const char* name, int value)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CObject::SetIntField, "CObject::SetIntField", rc);
    jfieldID id = nullptr;
    if ((rc = FieldForAccess(name, "I", id)).Succeeded())
        m_pEnv->SetIntField(m_object, id, value);
    return rc;
}

RetCodeFull CObject::SetLongField(const char* name, long long value)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CObject::SetLongField, "CObject::SetLongField", rc);
    jfieldID id = nullptr;
    // The "J" signature matches a Java long field, and the value is passed as jlong.
    if ((rc = FieldForAccess(name, "J", id)).Succeeded())
        m_pEnv->SetLongField(m_object, id, static_cast<jlong>(value));
    return rc;
}

RetCodeFull CObject::MethodForCall(const char* name, const char* sig, const void* result, jmethodID& id)
{
    // result is checked only for null, which lets the int and object paths share this check
    // through const void*.
    if (!ArgsValid(name, sig) || result == nullptr)
        return RetCodeFull(O_E_INVALID_PARAMETER);
    return GetMethodID(name, sig, id);
}

RetCodeFull CObject::CheckCallException(JNIEnv* env)
{
    RetCodeFull rc;
    if (env->ExceptionCheck())
        rc.Set(O_E_FAILURE).AddInfo("Java exception pending");
    return rc;
}

RetCodeFull CObject::CallIntMethodV(const char* name, const char* sig, int* result, va_list args)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CObject::CallIntMethod, "CObject::CallIntMethod", rc);
    jmethodID id = nullptr;
    rc = MethodForCall(name, sig, result, id);
    if (rc.Failed())
        return rc;
    // The arguments are read from args in the order and types the signature gives, e.g. one jint
    // for "(I)Ljava/lang/Object;".
    const jint value = m_pEnv->CallIntMethodV(m_object, id, args);
    rc = CheckCallException(m_pEnv);
    // The result is written only when no exception is pending, so after a Java throw *result keeps
    // its earlier value.
    if (rc.Succeeded())
        *result = value;
    return rc;
}

RetCodeFull CObject::CallObjectMethodV(const char* name, const char* sig, jobject* result, va_list args)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CObject::CallObjectMethod, "CObject::CallObjectMethod", rc);
    jmethodID id = nullptr;
    rc = MethodForCall(name, sig, result, id);
    if (rc.Failed())
        return rc;
    jobject value = m_pEnv->CallObjectMethodV(m_object, id, args);
    rc = CheckCallException(m_pEnv);
    if (rc.Succeeded())
        *result = value;
    return rc;
}

RetCodeFull CObject::CallIntMethod(const char* name, const char* sig, int* result, ...)
{
    va_list args;
    // The Java arguments start after result; the V form consumes them, and va_end runs only after
    // it returns.
    va_start(args, result);
    RetCodeFull rc = CallIntMethodV(name, sig, result, args);
    va_end(args);
    return rc;
}

RetCodeFull CObject::CallObjectMethod(const char* name, const char* sig, jobject* result, ...)
{
    va_list args;
    va_start(args, result);
    RetCodeFull rc = CallObjectMethodV(name, sig, result, args);
    va_end(args);
    return rc;
}

RetCodeFull CObject::CallStringMethod(const char* name, const char* sig, CStrW* result, ...)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CObject::CallStringMethod, "CObject::CallStringMethod", rc);
    // This is checked here because CallObjectMethodV is given &text, which is never null.
    if (result == nullptr)
        return rc = O_E_INVALID_PARAMETER;
    jobject text = nullptr;
    va_list args;
    va_start(args, result);
    rc = CallObjectMethodV(name, sig, &text, args);
    va_end(args);
    // text stays null when the call fails, since CallObjectMethodV writes it only on success; a
    // Java null also leaves result unchanged.
    if (rc.Succeeded() && text != nullptr)
        *result = CJniHelper::JString2CStrW(m_pEnv, static_cast<jstring>(text));
    if (text != nullptr)
        m_pEnv->DeleteLocalRef(text);
    return rc;
}

template <class T>
RetCodeFull CObject::CreateNewInstance(opl::CSimpleSmartPtrT<T>& out, JNIEnv* env, const char* className,
                                       const char* ctorSig, ...)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("CObject::CreateNewInstance", rc);
    if (env == nullptr || className == nullptr || ctorSig == nullptr)
        return rc.Set(O_E_NULL_POINTER).AddInfo("parameters pEnv, className, ctorSig cannot be null");
    jclass cls = nullptr;
    rc = CJniHelper::FindClass(env, className, cls);
    if (rc.Failed())
        return rc;
    jmethodID ctor = nullptr;
    // A failed constructor lookup skips construction, and its code reaches the cleanup below,
    // which deletes cls.
    rc = CJniHelper::GetMethodId(env, className, kCtorName, ctorSig, ctor);
    jobject object = nullptr;
    if (rc.Succeeded()) {
        va_list args;
        va_start(args, ctorSig);
        object = env->NewObjectV(cls, ctor, args);
        va_end(args);
        // A constructor that throws also gives null here, and its Java exception stays pending.
        if (object == nullptr)
            rc.Set(O_E_FAILURE).AddInfo("Creating new instance using %s.<init>_%s failed.", className, ctorSig);
    }
    if (rc.Succeeded()) {
        T* wrapper = new (std::nothrow) T();
        if (wrapper == nullptr) {
            rc = O_E_NOT_ENOUGH_MEMORY;
        } else {
            // The wrapper takes a class reference of its own, which it releases with itself.
            opl::CSimpleSmartPtrT<T> held(wrapper);
            rc = held->Attach(env, object, nullptr);
            if (rc.Succeeded()) {
                // The wrapper looked up its own class in Attach, so the FindClass reference is no
                // longer needed.
                env->DeleteLocalRef(cls);
                out = held;
                return rc;
            }
        }
    }
    // This is reached on any failure after NewObjectV; a wrapper whose Attach failed is empty, so
    // the object is deleted here only once.
    if (object != nullptr)
        env->DeleteLocalRef(object);
    env->DeleteLocalRef(cls);
    return rc;
}

// These are explicit instantiations: the template is defined in this file, so only these two types
// can be used from other files.
template RetCodeFull CObject::CreateNewInstance<CObject>(opl::CSimpleSmartPtrT<CObject>&, JNIEnv*, const char*,
                                                         const char*, ...);
template RetCodeFull CObject::CreateNewInstance<CThrowable>(opl::CSimpleSmartPtrT<CThrowable>&, JNIEnv*, const char*,
                                                            const char*, ...);

CVector::~CVector() = default;

RetCodeFull CVector::GetSize(int& size)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CVector::GetSize, "CVector::GetSize", rc);
    // This calls Vector.size(); a Java exception fails the call and leaves size unchanged.
    rc = CallIntMethod("size", "()I", &size);
    return rc;
}

RetCodeFull CVector::GetElementAt(int index, jobject& element)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CVector::GetElementAt, "CVector::GetElementAt", rc);
    // The index is cast to jint because the variadic call passes it as the "I" argument; an index
    // outside the vector makes elementAt throw, which fails the call and leaves the exception
    // pending.
    rc = CallObjectMethod("elementAt", "(I)Ljava/lang/Object;", &element, static_cast<jint>(index));
    return rc;
}

} // namespace jnih
