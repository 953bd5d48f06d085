/*
 * Turns Java path strings into file-name bytes and hands them to the drive options service.
 * OpenDriveOptions reads each array element through PathOfJavaString and stops at the first
 * element it cannot read, before any request is made.
 */
#include "windowbridge/HandOff.h"

#include "jnihelpers/FileName.h"
#include "platform/services/Channel.h"
#include "platform/services/RequestLine.h"

namespace windowbridge {

bool PathOfJavaString(JNIEnv* env, jstring text, std::string* bytes)
{
    const jnih::EFileName result = jnih::JStringToFileName(env, text, *bytes);
    // An exception is cleared only on kFailed, so later JNI calls do not run with one pending;
    // every result other than kOk answers false.
    if (result == jnih::EFileName::kFailed)
        env->ExceptionClear();
    return result == jnih::EFileName::kOk;
}

bool OpenDriveOptions(JNIEnv* env, jobjectArray paths)
{
    if (paths == nullptr)
        return false;
    std::string request;
    const jsize count = env->GetArrayLength(paths);
    for (jsize i = 0; i < count; ++i) {
        auto element = static_cast<jstring>(env->GetObjectArrayElement(paths, i));
        std::string path;
        const bool readable = PathOfJavaString(env, element, &path);
        // The local reference is dropped for each element, so a long array does not fill the local
        // reference table.
        if (element != nullptr)
            env->DeleteLocalRef(element);
        if (!readable)
            return false;
        request = platform::services::FileServiceString(path);
    }
    return platform::services::PerformService(platform::services::kDriveOptionsService, request);
}

} // namespace windowbridge
