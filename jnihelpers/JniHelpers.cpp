/*
 * Converts between Java strings and wide strings in two passes: a counting pass sizes one
 * allocation, and a writing pass fills it. It turns UTF-8 into Java strings through the base
 * library's decoder, looks up classes and method IDs, and builds and throws the library's
 * exception through its (long, String) constructor. CPendingExceptionStash holds a pending
 * exception across JNI calls and raises it again when destroyed. CJniEnv gets a JNIEnv for the
 * current thread, attaching the thread when needed and detaching it on destruction only if it did
 * the attaching.
 */
#include "jnihelpers/JniHelpers.h"

#include <algorithm>
#include <climits>
#include <new>

#include "jnihelpers/FileName.h"
#include "jnihelpers/JStringUtf8.h"
#include "jnihelpers/Utf8ByteSource.h"
#include "opl/encode/Utf.h"

namespace jnih {

using opl::CErrorPolicyStackFuncNamesOnly;
using opl::CStrW;
using opl::RetCodeFull;

// Every field is reset first, so a reused adapter never keeps its old buffer. With n + 1 for the
// terminator, an n up to 255 fits the inline array. A failed allocation leaves a null buffer with
// capacity 0, which Append, Buffer and SetLength all treat as having no room.
void CDestRawStrAdapterJchar::SetCapacity(std::size_t n)
{
    m_owned.reset();
    m_pBuffer = nullptr;
    m_capacity = 0;
    m_length = 0;
    m_allocFailed = false;
    if (n + 1 <= kInlineUnits) {
        m_pBuffer = m_inline;
    } else {
        m_owned.reset(new (std::nothrow) jchar[n + 1]);
        if (!m_owned) {
            m_allocFailed = true;
            return;
        }
        m_pBuffer = m_owned.get();
    }
    m_pBuffer[0] = 0;
    m_capacity = n + 1;
}

namespace {

// The two tests return bools that the counting passes add up as 0 or 1.
bool IsHighSurrogate(unsigned int unit) noexcept
{
    return unit >= 0xD800 && unit < 0xDC00;
}
bool IsLowSurrogate(unsigned int unit) noexcept
{
    return unit >= 0xDC00 && unit < 0xE000;
}

// Masking with 0xF800 keeps the top five bits, so every unit from 0xD800 to 0xDFFF, high or low,
// compares equal to 0xD800, while 0xE000 does not.
bool HasSurrogate(const jchar* units, std::size_t n) noexcept
{
    std::size_t hits = 0; // a count rather than a flag, so that the loop vectorises
    for (std::size_t i = 0; i < n; ++i)
        hits += (units[i] & 0xF800u) == 0xD800u;
    return hits != 0;
}

// The counting pass over UTF-16 units: the number of characters, or -1 when a surrogate is
// lone (a low one not after a high one, a high one at the end or before anything but a low
// one). Pairs are valid exactly when each unit after a high surrogate is a low one and no
// other unit is. Branch-free, since text with pairs has them everywhere.
long CountCodePoints(const jchar* units, std::size_t n) noexcept
{
    // Text with no surrogate has one character per unit.
    if (!HasSurrogate(units, n))
        return static_cast<long>(n);
    // A low surrogate first or a high one last can have no partner. Here n is at least 1, since
    // HasSurrogate found a unit.
    std::size_t mismatches = IsLowSurrogate(units[0]) + IsHighSurrogate(units[n - 1]);
    std::size_t highs = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const unsigned int high = IsHighSurrogate(units[i]);
        highs += high;
        // Each neighbouring pair breaks the rule when a high is not followed by a low, or a low
        // does not follow a high. For example, D83D DE00 0041 gives highs 1 and mismatches 0, so 3
        // - 1 = 2 characters.
        mismatches += high != static_cast<unsigned int>(IsLowSurrogate(units[i + 1]));
    }
    return mismatches != 0 ? -1 : static_cast<long>(n - highs);
}

// The counting pass over wide characters: the number of UTF-16 units, or -1 at a value from
// 0x110000 up.
long CountUnits(const wchar_t* text, std::size_t n) noexcept
{
    // Each value from U+10000 adds a second unit. A negative wchar_t becomes a large unsigned
    // value and counts as illegal too. For example, L"a\U0001F600" gives 2 + 1 = 3 units.
    std::size_t pairs = 0;
    std::size_t illegal = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto cp = static_cast<unsigned int>(text[i]);
        pairs += cp >= 0x10000u;
        illegal += cp >= 0x110000u;
    }
    return illegal != 0 ? -1 : static_cast<long>(n + pairs);
}

// The units of a Java string, copied out (no pinning); short strings stay on the stack.
class CStringUnits {
public:
    // Strings up to 1024 units are copied into the inline array and longer ones onto the heap. A
    // failed heap allocation returns with m_ok false, and the callers then give an empty result.
    CStringUnits(JNIEnv* env, jstring s)
    {
        m_length = static_cast<std::size_t>(env->GetStringLength(s));
        if (m_length > sizeof m_inline / sizeof m_inline[0]) {
            m_heap.reset(new (std::nothrow) jchar[m_length]);
            if (!m_heap)
                return;
            m_pUnits = m_heap.get();
        }
        env->GetStringRegion(s, 0, static_cast<jsize>(m_length), m_pUnits);
        m_ok = true;
    }
    bool Ok() const noexcept { return m_ok; }
    const jchar* Units() const noexcept { return m_pUnits; }
    std::size_t Length() const noexcept { return m_length; }

private:
    jchar m_inline[1024];
    std::unique_ptr<jchar[]> m_heap;
    jchar* m_pUnits = m_inline;
    std::size_t m_length = 0;
    bool m_ok = false;
};

} // namespace

jstring CJniHelper::Utf8ToJString(JNIEnv* env, const char* text, std::size_t length)
{
    // The cap keeps the count within a jsize. A four-byte form gives two units and each U+FFFD
    // consumes at least one byte, so length + 1 units always suffice.
    if (env == nullptr || length > static_cast<std::size_t>(INT_MAX))
        return nullptr;
    std::unique_ptr<jchar[]> units(new (std::nothrow) jchar[length + 1]); // never more units than bytes
    if (!units)
        return nullptr;
    opl::utf::CDecodeUtf8T<CUtf8ByteSource> decoder;
    decoder.SetSource(reinterpret_cast<const unsigned char*>(text), length);
    std::size_t n = 0;
    while (!decoder.AtEnd()) {
        const unsigned char* start = decoder.Position();
        const int cp = decoder.Get();
        if (cp < 0) {
            // The decoder took the byte that could not continue the part too: it starts the next one.
            const auto taken = static_cast<std::size_t>(decoder.Position() - start);
            // Only a kIllegalInput that took more than one byte backs up by one byte. For example,
            // three bytes taken move the position on by two, and the third byte is decoded again
            // as the start of the next part. Any other error keeps all taken bytes.
            decoder.SetPosition(start + (cp == opl::utf::kIllegalInput && taken > 1 ? taken - 1 : taken));
            units[n++] = 0xFFFD;
        } else if (cp >= 0x10000) {
            // U+1F600 minus 0x10000 is 0xF600; its top ten bits, 0x3D, give 0xD83D, and its low
            // ten bits, 0x200, give 0xDE00.
            units[n++] = static_cast<jchar>(0xD800 | ((cp - 0x10000) >> 10));
            units[n++] = static_cast<jchar>(0xDC00 | ((cp - 0x10000) & 0x3FF));
        } else {
            units[n++] = static_cast<jchar>(cp);
        }
    }
    return env->NewString(units.get(), static_cast<jsize>(n));
}

CStrW CJniHelper::JString2CStrW(JNIEnv* env, jstring s)
{
    CStrW result;
    if (env == nullptr || s == nullptr)
        return result;
    const CStringUnits source(env, s);
    if (!source.Ok())
        return result;
    const jchar* units = source.Units();
    const std::size_t n = source.Length();
    const long count = CountCodePoints(units, n);
    // A count of -1 means a lone surrogate and 0 means an empty string; both give an empty result.
    if (count <= 0)
        return result;
    try {
        // Resize may report failure or throw bad_alloc, and either way the empty result is
        // returned.
        if (!result.Resize(static_cast<std::size_t>(count)))
            return result;
    } catch (const std::bad_alloc&) {
        return result;
    }
    wchar_t* out = result.Get();
    if (static_cast<std::size_t>(count) == n) { // no pairs: one character per unit
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<wchar_t>(units[i]);
        return result;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned int unit = units[i];
        if (IsHighSurrogate(unit)) {
            *out++ = static_cast<wchar_t>(0x10000 + ((unit & 0x3FF) << 10) + (units[++i] & 0x3FF));
        } else {
            *out++ = static_cast<wchar_t>(unit);
        }
    }
    return result;
}

jstring CJniHelper::CStrW2JString(JNIEnv* env, const CStrW& s)
{
    if (env == nullptr)
        return nullptr;
    CDestRawStrAdapterJchar adapter;
    // A value above U+10FFFF gives -1 and an empty string gives 0. In both cases no capacity is
    // set, and the null buffer sends NewString the static empty unit with length 0.
    const long count = CountUnits(s.Get(), s.Length());
    if (count > 0) {
        adapter.SetCapacity(static_cast<std::size_t>(count));
        jchar* out = adapter.Buffer();
        const wchar_t* text = s.Get();
        const std::size_t n = s.Length();
        // out is null only after a failed allocation; SetLength then does nothing, so the result
        // is also an empty Java string.
        if (out != nullptr && static_cast<std::size_t>(count) == n) { // all below U+10000
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<jchar>(text[i]);
        } else if (out != nullptr) {
            for (std::size_t i = 0, j = 0; i < n; ++i) {
                const auto cp = static_cast<unsigned int>(text[i]);
                if (cp < 0x10000) {
                    out[j++] = static_cast<jchar>(cp);
                } else {
                    out[j++] = static_cast<jchar>(0xD800 | ((cp - 0x10000) >> 10));
                    out[j++] = static_cast<jchar>(0xDC00 | ((cp - 0x10000) & 0x3FF));
                }
            }
        }
        adapter.SetLength(static_cast<std::size_t>(count));
    }
    static const jchar kEmpty = 0;
    const jchar* units = adapter.Get() != nullptr ? adapter.Get() : &kEmpty;
    return env->NewString(units, static_cast<jsize>(adapter.Length()));
}

RetCodeFull CJniHelper::RefuseNul(const CStrW& text, const char* what)
{
    RetCodeFull rc;
    const wchar_t* chars = text.Get();
    // A null buffer holds nothing to refuse, so rc keeps its default.
    if (chars != nullptr && std::find(chars, chars + text.Length(), L'\0') != chars + text.Length())
        rc.Set(O_E_INVALID_PARAMETER).AddInfo("%s holds a NUL character", what);
    return rc;
}

RetCodeFull CJniHelper::JString2CStrW(JNIEnv* env, jstring s, CStrW& text, const char* what)
{
    // Converting before the check means text changes only when no U+0000 was found.
    CStrW wide = JString2CStrW(env, s);
    RetCodeFull rc = RefuseNul(wide, what);
    if (rc.Succeeded())
        text = std::move(wide);
    return rc;
}

RetCodeFull CJniHelper::JString2Utf8(JNIEnv* env, jstring s, std::string& utf8, const char* what)
{
    RetCodeFull rc;
    std::string out;
    // A null what asks JStringToUtf8 to keep a U+0000 as a 0 byte, so the kHoldsNul case is
    // reached only with a non-null what.
    switch (JStringToUtf8(env, s, out, what == nullptr)) {
    case EJStringUtf8::kOk:
        utf8 = std::move(out);
        break;
    case EJStringUtf8::kNull:
        utf8.clear();
        break;
    case EJStringUtf8::kHoldsNul:
        rc.Set(O_E_INVALID_PARAMETER).AddInfo("%s holds a NUL character", what);
        break;
    case EJStringUtf8::kIllFormed:
        rc.Set(O_E_FAILURE).AddInfo("the string is not valid UTF-16");
        break;
    case EJStringUtf8::kFailed:
        rc.Set(O_E_NOT_ENOUGH_MEMORY).AddInfo("the string's characters could not be had");
        break;
    }
    return rc;
}

RetCodeFull CJniHelper::JString2FileName(JNIEnv* env, jstring s, std::string& bytes, const char* what)
{
    RetCodeFull rc;
    std::string out;
    switch (JStringToFileName(env, s, out)) {
    case EFileName::kOk:
        bytes = std::move(out);
        break;
    case EFileName::kNull:
        bytes.clear();
        break;
    case EFileName::kHoldsNul:
        rc.Set(O_E_INVALID_PARAMETER).AddInfo("%s holds a NUL character", what);
        break;
    case EFileName::kUnmappable:
        rc.Set(O_E_INVALID_NAME)
            .AddInfo("%s cannot be written in the file-name charset %s", what, FileNameCharset().c_str());
        break;
    case EFileName::kFailed:
        // An empty charset name tells a charset that could not be had apart from a memory failure,
        // since both arrive as kFailed.
        if (FileNameCharset().empty())
            rc.Set(O_E_FAILURE).AddInfo("the JVM's file-name charset could not be had");
        else
            rc.Set(O_E_NOT_ENOUGH_MEMORY).AddInfo("the string's characters could not be had");
        break;
    }
    return rc;
}

RetCodeFull CJniHelper::FindClass(JNIEnv* env, const char* name, jclass& cls)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CJniHelper::FindClass, "CJniHelper::FindClass", rc);
    if (env == nullptr || name == nullptr)
        return rc = O_E_INVALID_PARAMETER;
    // On a null result JNI leaves its class-lookup error pending for the caller.
    jclass found = env->FindClass(name);
    if (found == nullptr)
        return rc.Set(O_E_NOT_FOUND).AddInfo("Class %s not found.", name);
    // On success cls is a new local reference that the caller deletes.
    cls = found;
    return rc;
}

RetCodeFull CJniHelper::GetMethodIdGeneric(JNIEnv* env, TMethodGetter getter, const char* className, const char* name,
                                           const char* sig, jmethodID& id)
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
    // The class reference is dropped whether or not the lookup succeeded, so repeated lookups do
    // not fill the local reference table.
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
    // Passing the function table's GetMethodID lets the same path serve GetStaticMethodID.
    return GetMethodIdGeneric(env, env->functions->GetMethodID, className, name, sig, id);
}

RetCodeFull CJniHelper::TrowJavaNativeException(JNIEnv* env, const char* className, unsigned long code, jstring message)
{
    RetCodeFull rc;
    if (env == nullptr || className == nullptr)
        return rc = O_E_INVALID_PARAMETER;
    // FindClass, GetMethodID and NewObject below must not run with an exception pending.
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
        // The constructor takes a long, so code is widened to jlong for the variadic NewObject
        // call.
        exception = static_cast<jthrowable>(env->NewObject(cls, ctor, static_cast<jlong>(code), message));
        if (exception == nullptr)
            rc.Set(O_E_NOT_FOUND).AddInfo("Exception %s creating failed", className);
    }
    env->DeleteLocalRef(cls);
    // A failed constructor lookup or creation throws nothing of this library's own, and only rc
    // reports it.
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
    // The message reference is released after the exception has been built and thrown.
    if (jmessage != nullptr)
        env->DeleteLocalRef(jmessage);
    return rc;
}

CPendingExceptionStash::CPendingExceptionStash(JNIEnv* env) noexcept : m_pEnv(env)
{
    if (m_pEnv == nullptr)
        return;
    // ExceptionOccurred gives a new local reference, which the destructor deletes after raising it
    // again.
    m_pending = m_pEnv->ExceptionOccurred();
    if (m_pending != nullptr)
        m_pEnv->ExceptionClear();
}

CPendingExceptionStash::~CPendingExceptionStash()
{
    // A null env leaves m_pending null, so nothing is raised.
    if (m_pending == nullptr)
        return;
    m_pEnv->ExceptionClear(); // the raised one wins over whatever the calls in between left
    m_pEnv->Throw(m_pending);
    m_pEnv->DeleteLocalRef(m_pending);
}

CJniEnv::~CJniEnv()
{
    // Only a thread this object attached is detached; KeepAttached clears the flag so that the
    // thread stays attached.
    if (m_attached) {
        m_pVm->DetachCurrentThread();
        m_attached = false;
        m_pEnv = nullptr;
    }
}

RetCodeFull CJniEnv::InitializeThread(JavaVM* vm, EAttach how)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&CJniEnv::InitializeThread, "CJniEnv::InitializeThread", rc);
    if (vm == nullptr)
        return rc.SetSysErr(JNI_EINVAL).AddInfo("Invalid JVM arg.");
    JNIEnv* env = nullptr;
    // Only JNI_EDETACHED leads to attaching; any other failure, such as an unsupported version, is
    // returned as it is.
    jint r = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4);
    bool attached = false;
    if (r == JNI_EDETACHED) {
        r = how == kAttachAsDaemon ? vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr)
                                   : vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
        if (r != JNI_OK)
            return rc.SetSysErr(r).AddInfo("Cannot attach current thread to JavaVM: %d", r);
        attached = true;
    } else if (r != JNI_OK) {
        return rc.SetSysErr(r).AddInfo("Getting JNIenv failed: %d", r);
    }
    m_pVm = vm;
    m_pEnv = env;
    m_attached = attached;
    // The members change only on success, so a failed call leaves the earlier state in place.
    // O_S_FALSE tells the caller that this object will detach the thread.
    return rc = attached ? O_S_FALSE : O_S_OK;
}

} // namespace jnih
