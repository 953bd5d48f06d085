/*
 * Implements the shared JNI pieces: throwing the library's Java exception from a code and a UTF-8
 * message, or from a result's system error number and dump, finding or attaching a thread's JNI
 * environment, and turning Java strings into CF strings, UTF-8 or file-name bytes and back.
 * ThrowOplRetCodeAsNativeException builds its message and hands it to ThrowNativeException, and
 * the load hook answers whatever jnih::LoadFileNameCharset answers.
 */
#include "hostkit/jni/HostKitSupport.h"

#include <cstring>
#include <vector>

#include "jnihelpers/FileName.h"
#include "jnihelpers/JniHelpers.h"
#include "opl/encode/StrConv.h"

JNIEXPORT int ThrowNativeException(JNIEnv* env, std::int64_t code, const char* message)
{
    if (env == nullptr)
        return -1;
    // JNI calls that follow must not run with an exception pending, so any earlier one is dropped.
    env->ExceptionClear();
    // Bytes that are not UTF-8 are shown as U+FFFD rather than losing the exception.
    const char* bytes = message != nullptr ? message : "";
    jstring text = jnih::CJniHelper::Utf8ToJString(env, bytes, std::strlen(bytes));
    // When no Java string can be made, that failure's own exception is cleared too and nothing is
    // thrown.
    if (text == nullptr) {
        env->ExceptionClear();
        return 0;
    }
    (void)jnih::CJniHelper::TrowJavaNativeException(env, hostkit::kExceptionClass, static_cast<unsigned long>(code),
                                                    text);
    env->DeleteLocalRef(text);
    return 0;
}

JNIEXPORT int ThrowOplRetCodeAsNativeException(JNIEnv* env, const opl::RetCodeFull& rc)
{
    opl::CStrA message;
    // A conversion that throws leaves the message empty, and the exception is still thrown with an
    // empty text.
    try {
        (void)opl::CStrConv::UtfWToUtf8(opl::CStrW(rc.Dump()), message);
    } catch (const std::exception&) {
    }
    return ThrowNativeException(env, static_cast<std::int64_t>(rc.SysNum()),
                                message.Get() != nullptr ? message.Get() : "");
}

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*)
{
    return jnih::LoadFileNameCharset(vm);
}

extern "C" JNIEXPORT int GetJNIEnv(JavaVM* vm, JNIEnv** env, bool* attached)
{
    *attached = false;
    jint status = vm->GetEnv(reinterpret_cast<void**>(env), JNI_VERSION_1_4);
    // Only an unattached thread is attached here, and *attached then tells the caller so.
    if (status == JNI_EDETACHED) {
        status = vm->AttachCurrentThread(reinterpret_cast<void**>(env), nullptr);
        if (status == JNI_OK)
            *attached = true;
    }
    return status;
}

namespace hostkit {

CFStringRef NewCFString(JNIEnv* env, jstring text)
{
    if (text == nullptr)
        return nullptr;
    const jsize length = env->GetStringLength(text);
    std::vector<jchar> units(static_cast<std::size_t>(length));
    env->GetStringRegion(text, 0, length, units.data());
    // A failed copy leaves its exception pending and answers NULL.
    if (env->ExceptionCheck())
        return nullptr;
    return CFStringCreateWithCharacters(kCFAllocatorDefault, units.data(), length);
}

jstring NewJString(JNIEnv* env, CFStringRef text)
{
    if (text == nullptr)
        return nullptr;
    return env->NewString(CFStringGetCharactersPtr(text), static_cast<jsize>(CFStringGetLength(text)));
}

jstring NewJStringFromUtf8(JNIEnv* env, const std::string& text)
{
    CFStringRef string = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                                 static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
    jstring result = NewJString(env, string);
    // CFRelease must not get NULL, which invalid UTF-8 gives; NewJString then answers null.
    if (string != nullptr)
        CFRelease(string);
    return result;
}

std::optional<std::string> SystemBytesOf(JNIEnv* env, jstring text)
{
    std::string bytes;
    if (jnih::JStringToFileName(env, text, bytes) != jnih::EFileName::kOk)
        return std::nullopt;
    return bytes;
}

} // namespace hostkit
