/*
 * Turns a failed result into a thrown Java exception, converts a Java path string into file-name
 * bytes, and hands library loading to the file-name charset loader.
 */
#include "com.olvane.client.filekit/jni/common/Utils.h"

#include "jnihelpers/FileName.h"
#include "jnihelpers/JniHelpers.h"

opl::CSimpleSmartPtrT<jnih::CThrowable> ThrowNativeRCException(JNIEnv* env, opl::RetCodeFull& result)
{
    opl::CSimpleSmartPtrT<jnih::CThrowable> exception;
    if (env == nullptr)
        return exception;
    // No JNI call may run with an exception pending; ours replaces it.
    env->ExceptionClear();
    jstring dump = nullptr;
    try {
        dump = jnih::CJniHelper::CStrW2JString(env, opl::CStrW(result.Dump()));
    } catch (const std::bad_alloc&) {
        dump = jnih::CJniHelper::CStrW2JString(env, opl::CStrW());
    }
    if (dump == nullptr)
        return exception; // OutOfMemoryError is pending
    const jlong code = result.Num().Value();
    const jlong sysErr = result.SysNum();
    // The constructor signature takes the code, the system error and the dump in that order.
    const opl::RetCodeFull made = jnih::CObject::CreateNewInstance(exception, env, filekit::kExceptionClass,
                                                                   filekit::kCtorSig, code, sysErr, dump);
    env->DeleteLocalRef(dump);
    if (made.Succeeded())
        (void)exception->Throw();
    return exception;
}

opl::CStrA filekit::PathArg(JNIEnv* env, jstring path)
{
    std::string bytes;
    opl::RetCodeFull rc = jnih::CJniHelper::JString2FileName(env, path, bytes, "the path");
    // The result itself is thrown, so existsN can catch it and check its code.
    if (rc.Failed())
        throw rc;
    return opl::CStrA(bytes.data(), bytes.size());
}

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*)
{
    // JNI_OnLoad must return the JNI version the library needs; the loader's return value is
    // passed through as it is.
    return jnih::LoadFileNameCharset(vm);
}
