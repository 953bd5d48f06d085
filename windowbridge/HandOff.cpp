#include "windowbridge/HandOff.h"

#include <vector>

#include "platform/services/Channel.h"
#include "platform/services/RequestLine.h"

namespace windowbridge {

namespace {

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

bool PathOfJavaString(JNIEnv* env, jstring text, std::string* utf8)
{
    if (text == nullptr)
        return false;
    const jsize length = env->GetStringLength(text);
    std::vector<jchar> units(static_cast<std::size_t>(length));
    env->GetStringRegion(text, 0, length, units.data());
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return false;
    }
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c == 0 || (c >= 0xDC00 && c <= 0xDFFF))
            return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        AppendUtf8(out, c);
    }
    *utf8 = std::move(out);
    return true;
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
