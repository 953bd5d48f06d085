#pragma once
// A counted wrapper of one Java object: its class, cached field and method ids, typed field
// access, method calls and the construction of new Java objects.

#include <jni.h>

#include <cstdarg>
#include <string>
#include <unordered_map>

#include "jnihelpers/JniHelpers.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/RefCnt.h"
#include "opl/types/SmartPtr.h"
#include "opl/types/Str.h"

namespace jnih {

// Used only on the thread whose environment it holds; wrappers live inside one native call.
class CObject : public opl::FObject, public opl::CRefCntBaseT<opl::Interlocked> {
public:
    OPL_IMPLEMENT_REFCOUNT(CObject)

    CObject() = default;
    // A failed attach leaves the wrapper empty and is not reported.
    CObject(JNIEnv* env, jobject object);
    virtual ~CObject();
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // The wrapper owns the object's local reference from now on; a null class is looked up
    // (and that class reference released with the wrapper); a given class stays the caller's.
    opl::RetCodeFull Attach(JNIEnv* env, jobject object, jclass cls);
    opl::RetCodeFull InitJavaClass(jobject object);
    bool IsValid() const noexcept { return m_object != nullptr && m_class != nullptr && m_pEnv != nullptr; }
    // Hands the local reference to the caller and empties the wrapper.
    jobject Detach() noexcept;

    jobject Object() const noexcept { return m_object; }
    jclass Class() const noexcept { return m_class; }
    JNIEnv* Env() const noexcept { return m_pEnv; }

    // Both caches are keyed by name and signature.
    opl::RetCodeFull GetFieldID(const char* name, const char* sig, jfieldID& id);
    opl::RetCodeFull GetMethodID(const char* name, const char* sig, jmethodID& id);
    opl::RetCodeFull GetClassName(opl::CStrW& name);

    // A null field leaves value unchanged.
    opl::RetCodeFull GetStringField(const char* name, opl::CStrW& value);
    opl::RetCodeFull GetIntField(const char* name, int& value);
    // value is a new local reference owned by the caller.
    opl::RetCodeFull GetObjectField(const char* name, const char* sig, jobject& value);
    opl::RetCodeFull SetIntField(const char* name, int value);
    opl::RetCodeFull SetLongField(const char* name, long long value);

    // A Java exception thrown by the method fails the call with O_E_FAILURE and stays pending.
    opl::RetCodeFull CallIntMethod(const char* name, const char* sig, int* result, ...);
    // result is a new local reference owned by the caller.
    opl::RetCodeFull CallObjectMethod(const char* name, const char* sig, jobject* result, ...);
    // A null string leaves result unchanged.
    opl::RetCodeFull CallStringMethod(const char* name, const char* sig, opl::CStrW* result, ...);

    // Creates className through the constructor ctorSig with the arguments that follow and puts
    // it into a new T; out is untouched on failure. Instances: T = CObject and CThrowable.
    template <class T>
    static opl::RetCodeFull CreateNewInstance(opl::CSimpleSmartPtrT<T>& out, JNIEnv* env, const char* className,
                                              const char* ctorSig, ...);

    static constexpr const char* kCtorName = "<init>";

protected:
    opl::RetCodeFull CallIntMethodV(const char* name, const char* sig, int* result, va_list args);
    opl::RetCodeFull CallObjectMethodV(const char* name, const char* sig, jobject* result, va_list args);

private:
    bool ArgsValid(const char* name, const char* sig) const noexcept
    {
        return name != nullptr && sig != nullptr && IsValid();
    }
    template <class Id, class Lookup>
    opl::RetCodeFull CachedId(std::unordered_map<std::string, Id>& cache, const char* name, const char* sig, Id& id,
                              Lookup lookup, const char* notFound);
    opl::RetCodeFull FieldForAccess(const char* name, const char* sig, jfieldID& id);
    opl::RetCodeFull MethodForCall(const char* name, const char* sig, const void* result, jmethodID& id);
    static opl::RetCodeFull CheckCallException(JNIEnv* env);

    jobject m_object = nullptr;
    jclass m_class = nullptr;
    bool m_ownsClass = false; // looked up by the wrapper, so released with it
    JNIEnv* m_pEnv = nullptr;
    std::unordered_map<std::string, jfieldID> m_fieldIds;
    std::unordered_map<std::string, jmethodID> m_methodIds;
};

// A java.util.Vector.
class CVector : public CObject {
public:
    CVector() = default;
    CVector(JNIEnv* env, jobject vector) : CObject(env, vector) {}
    ~CVector() override;

    opl::RetCodeFull GetSize(int& size);
    // element is a new local reference owned by the caller.
    opl::RetCodeFull GetElementAt(int index, jobject& element);
};

} // namespace jnih
