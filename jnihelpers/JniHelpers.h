#pragma once
// String conversion between Java strings and wide strings, class and method lookup, the
// throwing of a library's own Java exception, and attaching native threads to the JVM.

#include <jni.h>

#include <cstddef>
#include <memory>
#include <string>

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

namespace jnih {

// Destination of a wide-to-UTF-16 conversion: a buffer sized once for n units plus a
// terminating 0. Both conversions count first and then write, so each allocates once.
class CDestRawStrAdapterJchar {
public:
    using TUnit = jchar;

    // Room for n units and the terminator; the units held so far are dropped.
    void SetCapacity(std::size_t n);
    // False (the unit is dropped) once n units are held or no room could be had.
    bool Append(jchar unit) noexcept
    {
        if (m_length + 1 >= m_capacity)
            return false;
        m_pBuffer[m_length++] = unit;
        m_pBuffer[m_length] = 0;
        return true;
    }

    // Bulk writing: the caller fills up to n units of Buffer(), then sets how many it wrote.
    jchar* Buffer() noexcept { return m_pBuffer; }
    void SetLength(std::size_t units) noexcept
    {
        if (m_pBuffer == nullptr)
            return;
        m_length = units < m_capacity ? units : m_capacity - 1;
        m_pBuffer[m_length] = 0;
    }

    const jchar* Get() const noexcept { return m_pBuffer; }
    std::size_t Length() const noexcept { return m_length; }
    bool AllocationFailed() const noexcept { return m_allocFailed; }

private:
    static constexpr std::size_t kInlineUnits = 256; // short strings need no allocation

    jchar* m_pBuffer = nullptr;
    std::size_t m_capacity = 0; // units including the terminator
    std::size_t m_length = 0;
    bool m_allocFailed = false;
    std::unique_ptr<jchar[]> m_owned;
    jchar m_inline[kInlineUnits];
};

class CJniHelper {
public:
    // The JNIEnv lookup that GetMethodIdGeneric uses (GetMethodID or GetStaticMethodID).
    using TMethodGetter = jmethodID(JNICALL*)(JNIEnv*, jclass, const char*, const char*);

    // Failed conversions give an empty string; nothing is reported.
    static opl::CStrW JString2CStrW(JNIEnv* env, jstring s);
    // A new local reference; null only when env is null.
    static jstring CStrW2JString(JNIEnv* env, const opl::CStrW& s);
    // A new local reference to the string of UTF-8 bytes, each ill-formed part of them (overlong
    // forms, surrogates and values above U+10FFFF included) given as one U+FFFD, as Unicode
    // recommends; null only when env is null or memory runs out.
    static jstring Utf8ToJString(JNIEnv* env, const char* text, std::size_t length);

    // A Java string that a C string will carry (a path, a host name) as UTF-8: a null string is
    // empty; a lone surrogate fails with O_E_FAILURE "the string is not valid UTF-16"; a U+0000
    // fails with O_E_INVALID_PARAMETER and "<what> holds a NUL character", since the system would
    // act on the part before it. A null what keeps a U+0000 as a 0 byte.
    static opl::RetCodeFull JString2Utf8(JNIEnv* env, jstring s, std::string& utf8, const char* what);
    // A Java string that names a file as the bytes the JVM's file-name charset gives for it
    // (FileName.h): a null string is empty; a U+0000 fails as for JString2Utf8; a character the
    // charset cannot encode (a lone surrogate too) fails with O_E_INVALID_NAME and "<what> cannot
    // be written in the file-name charset <name>", never giving another name.
    static opl::RetCodeFull JString2FileName(JNIEnv* env, jstring s, std::string& bytes, const char* what);
    // The same refusal of a U+0000 for a string taken as a wide string (JString2CStrW's rules
    // otherwise: a null string or a lone surrogate gives an empty one).
    static opl::RetCodeFull JString2CStrW(JNIEnv* env, jstring s, opl::CStrW& text, const char* what);
    // O_E_INVALID_PARAMETER with "<what> holds a NUL character" when text holds a U+0000.
    static opl::RetCodeFull RefuseNul(const opl::CStrW& text, const char* what);

    static opl::RetCodeFull FindClass(JNIEnv* env, const char* name, jclass& cls);
    static opl::RetCodeFull GetMethodIdGeneric(JNIEnv* env, TMethodGetter getter, const char* className,
                                               const char* name, const char* sig, jmethodID& id);
    static opl::RetCodeFull GetMethodId(JNIEnv* env, const char* className, const char* name, const char* sig,
                                        jmethodID& id);

    // Throws a new className(long code, String message). A pending exception is cleared first,
    // so the library's exception replaces it.
    static opl::RetCodeFull TrowJavaNativeException(JNIEnv* env, const char* className, unsigned long code,
                                                    jstring message);
    static opl::RetCodeFull TrowJavaNativeException(JNIEnv* env, const char* className, unsigned long code,
                                                    const wchar_t* message);

    static constexpr const char* cpCtorName = "<init>";
    static constexpr const char* cpCtorSig = "(JLjava/lang/String;)V";
};

// Keeps a pending exception aside while JNI calls run, and raises it again afterwards, so
// that code which must not clear it can still call into the JVM.
class CPendingExceptionStash {
public:
    explicit CPendingExceptionStash(JNIEnv* env) noexcept;
    ~CPendingExceptionStash();
    CPendingExceptionStash(const CPendingExceptionStash&) = delete;
    CPendingExceptionStash& operator=(const CPendingExceptionStash&) = delete;

private:
    JNIEnv* m_pEnv;
    jthrowable m_pending = nullptr;
};

// One callback from a native thread into Java: attaches the thread when it is not attached and
// detaches it at the end of the scope only in that case.
class CJniEnv {
public:
    // How a thread that is not attached is attached.
    enum EAttach {
        kAttach,
        // as a daemon thread, which never keeps the JVM from ending (a thread of the library's own)
        kAttachAsDaemon,
    };

    CJniEnv() = default;
    ~CJniEnv();
    CJniEnv(const CJniEnv&) = delete;
    CJniEnv& operator=(const CJniEnv&) = delete;

    // O_S_OK when the thread was attached already, O_S_FALSE when it was attached now.
    opl::RetCodeFull InitializeThread(JavaVM* vm, EAttach how = kAttach);
    // The end of the scope leaves the thread attached (a thread that calls into Java again and
    // again, for the rest of its life).
    void KeepAttached() noexcept { m_attached = false; }

    JNIEnv* Env() const noexcept { return m_pEnv; }
    bool AttachedHere() const noexcept { return m_attached; }

private:
    JavaVM* m_pVm = nullptr;
    JNIEnv* m_pEnv = nullptr;
    bool m_attached = false;
};

} // namespace jnih
