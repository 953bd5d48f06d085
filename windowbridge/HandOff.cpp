#include "windowbridge/HandOff.h"

#include "jnihelpers/JStringUtf8.h"
#include "platform/services/Channel.h"
#include "platform/services/RequestLine.h"

namespace windowbridge {

bool PathOfJavaString(JNIEnv* env, jstring text, std::string* utf8)
{
    const jnih::EJStringUtf8 result = jnih::JStringToUtf8(env, text, *utf8);
    if (result == jnih::EJStringUtf8::kFailed)
        env->ExceptionClear();
    return result == jnih::EJStringUtf8::kOk;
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
        if (element != nullptr)
            env->DeleteLocalRef(element);
        if (!readable)
            return false;
        request = platform::services::FileServiceString(path);
    }
    return platform::services::PerformService(platform::services::kDriveOptionsService, request);
}

} // namespace windowbridge
