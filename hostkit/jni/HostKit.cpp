// Natives of com.olvane.client.utils.HostKit and HostKit$Mac: processes, opening, special
// folders, preferred languages, normalisation and uname.
#include <jni.h>
#include <sys/utsname.h>

#include <string>

#include "hostkit/jni/HostKitSupport.h"
#include "jnihelpers/FileName.h"
#include "jnihelpers/JniHelpers.h"
#include "opl/system/utils/PlatformSysInfo.h"
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/folders/Folders.h"
#include "platform/launchservices/LaunchServices.h"

using opl::RetCodeFull;
using opl::system::utils::CPlatformSysInfo;
namespace folders = platform::folders;

namespace {

// A folder domain and folder type, the two keys that FindFolder takes.
struct SpecialFolder {
    folders::FolderDomain domain;
    folders::OSType type;
};

// By id, from 1.
constexpr SpecialFolder kSpecialFolders[] = {
    {folders::kUserDomain, folders::kDocumentsFolder},
    {folders::kUserDomain, folders::kApplicationSupportFolder},
    {folders::kUserDomain, folders::kCachesFolder},
    {folders::kLocalDomain, folders::kApplicationSupportFolder},
    {folders::kUserDomain, folders::kDesktopFolder},
    {folders::kLocalDomain, folders::kDesktopFolder},
    {folders::kUserDomain, folders::kCurrentUserFolder},
    {folders::kUserDomain, folders::kTemporaryFolder},
    {folders::kUserDomain, folders::kApplicationsFolder},
    {folders::kLocalDomain, folders::kApplicationsFolder},
    {folders::kUserDomain, folders::kEmpzFolder},
    {folders::kLocalDomain, folders::kEmpzFolder},
    {folders::kUserDomain, folders::kLogsFolder},
    {folders::kUserDomain, folders::kUsersFolder},
    {folders::kSystemDomain, folders::kKernelExtensionsFolder},
    {folders::kUserDomain, folders::kTrashFolder},
};

// Form 1 gives KD, 2 gives C, 3 gives KC, and any other value, 0 and negatives too, gives D.
CFStringNormalizationForm FormOf(jint form)
{
    switch (form) {
    case 1:
        return kCFStringNormalizationFormKD;
    case 2:
        return kCFStringNormalizationFormC;
    case 3:
        return kCFStringNormalizationFormKC;
    default:
        return kCFStringNormalizationFormD;
    }
}

// Whether openFileN takes the text as a URL: "mailto" or "://" anywhere; anything else is a
// file path.
bool IsUrlText(CFStringRef text)
{
    for (const char* marker : {"mailto", "://"}) {
        CFStringRef part = CFStringCreateWithCString(kCFAllocatorDefault, marker, kCFStringEncodingUTF8);
        const bool found = CFStringFind(text, part, 0).location != kCFNotFound;
        CFRelease(part);
        if (found)
            return true;
    }
    return false;
}

// Opens a URL text as a URL and any other text as a file path; each failure, throws included, ends
// in rc with a note.
RetCodeFull OpenFile(JNIEnv* env, jstring path)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("Java_com_olvane_client_utils_HostKit_openFileN", rc);
    hostkit::Guarded(rc, [&] {
        if (path == nullptr) {
            rc.Set(O_E_FAILURE).AddInfo("The path cannot be had");
            return;
        }
        // The opener would take the text up to a U+0000, or drop it from the URL, and open
        // another file: such a text is refused whole.
        std::string utf8;
        // The UTF-8 form serves the URL test and the URL itself; a path is read again below in the
        // file-name charset.
        rc = jnih::CJniHelper::JString2Utf8(env, path, utf8, "The path");
        if (rc.Failed())
            return;
        CFStringRef text = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(utf8.data()),
                                                   static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
        if (text == nullptr) {
            rc.Set(O_E_FAILURE).AddInfo("The path cannot be had");
            return;
        }
        const bool isUrl = IsUrlText(text);
        // A URL text that CFURLCreateWithString refuses leaves url null and ends at the check
        // below.
        CFURLRef url = isUrl ? CFURLCreateWithString(kCFAllocatorDefault, text, nullptr) : nullptr;
        CFRelease(text);
        if (!isUrl) {
            // A path names the file that java.io.File names by it: the bytes of the JVM's
            // file-name charset.
            std::string bytes;
            rc = jnih::CJniHelper::JString2FileName(env, path, bytes, "The path");
            if (rc.Failed())
                return;
            // The last argument says the path is not a directory.
            url = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                          reinterpret_cast<const UInt8*>(bytes.data()),
                                                          static_cast<CFIndex>(bytes.size()), false);
        }
        if (url == nullptr) {
            rc.Set(O_E_FAILURE).AddInfo("No URL can be made of the path");
            return;
        }
        // Checked on the finished URL from either branch, so a NUL that reaches it is refused
        // before anything opens.
        if (platform::launchservices::IsFileUrlWithEscapedNul(url)) {
            CFRelease(url);
            rc.Set(O_E_INVALID_PARAMETER).AddInfo("The path holds a NUL character");
            return;
        }
        // A nonzero status becomes a system error carrying the launch services' text for it.
        const int status = platform::launchservices::OpenURL(url);
        CFRelease(url);
        if (status != 0)
            rc.SetSysErr(status).AddInfo("%s", platform::launchservices::StatusText(status).c_str());
    });
    return rc;
}

} // namespace

extern "C" {

JNIEXPORT jstring JNICALL Java_com_olvane_client_utils_HostKit_pidToProcessNameN(JNIEnv* env, jclass, jint pid)
{
    RetCodeFull rc;
    opl::CStrA name;
    hostkit::Guarded(rc, [&] {
        rc = CPlatformSysInfo::PidToProcessImageFileName(pid, name);
    });
    // A failed or thrown lookup gives a null Java string.
    return rc.Succeeded() ? jnih::FileNameToJString(env, name.Get(), name.Length()) : nullptr;
}

JNIEXPORT jint JNICALL Java_com_olvane_client_utils_HostKit_getCurrentPidN(JNIEnv*, jclass)
{
    return CPlatformSysInfo::CurrentProcessId();
}

JNIEXPORT jboolean JNICALL Java_com_olvane_client_utils_HostKit_isProcessRunningN(JNIEnv*, jclass, jint pid)
{
    RetCodeFull rc;
    hostkit::Guarded(rc, [&] {
        rc = CPlatformSysInfo::IsProcessRunning(pid);
    });
    // Only a result equal to O_S_OK counts as running; any other result, a thrown one too, gives
    // false.
    return rc == O_S_OK ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_olvane_client_utils_HostKit_openFileN(JNIEnv* env, jclass, jstring path)
{
    return OpenFile(env, path).Succeeded() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_com_olvane_client_utils_HostKit_getSpecialFolderPathN(JNIEnv* env, jclass, jint id,
                                                                                     jboolean create)
{
    // Ids run from 1 to the table's 16 entries: id 1 is the user's Documents and id 16 the Trash,
    // while 0 or 17 gives null.
    if (id < 1 || id > static_cast<jint>(std::size(kSpecialFolders)))
        return nullptr;
    const SpecialFolder& folder = kSpecialFolders[id - 1];
    // Only JNI_TRUE asks FindFolder to create the folder.
    const folders::FolderPath found = folders::FindFolder(folder.domain, folder.type, create == JNI_TRUE);
    return found.Ok() ? jnih::FileNameToJString(env, found.path.data(), found.path.size()) : nullptr;
}

JNIEXPORT jboolean JNICALL Java_com_olvane_client_utils_HostKit_deleteToRecBinN(JNIEnv*, jclass, jstring)
{
    return JNI_FALSE;
}

JNIEXPORT jobjectArray JNICALL Java_com_olvane_client_utils_HostKit_getPreferredLanguagesN(JNIEnv* env, jclass)
{
    CFArrayRef languages = CFLocaleCopyPreferredLanguages();
    // No list gives a null array rather than an empty one.
    if (languages == nullptr)
        return nullptr;
    const CFIndex count = CFArrayGetCount(languages);
    jclass stringClass = env->FindClass("java/lang/String");
    // When the class or the array cannot be made, the loop is skipped and null is answered after
    // the releases below.
    jobjectArray array =
        stringClass != nullptr ? env->NewObjectArray(static_cast<jsize>(count), stringClass, nullptr) : nullptr;
    for (CFIndex i = 0; array != nullptr && i < count; ++i) {
        // The array's item is got, not copied, so it is not released here.
        jstring language = hostkit::NewJString(env, static_cast<CFStringRef>(CFArrayGetValueAtIndex(languages, i)));
        if (language == nullptr)
            continue; // stays null
        // Each local reference is dropped at once, so a long list does not fill the local frame.
        env->SetObjectArrayElement(array, static_cast<jsize>(i), language);
        env->DeleteLocalRef(language);
    }
    if (stringClass != nullptr)
        env->DeleteLocalRef(stringClass);
    CFRelease(languages);
    return array;
}

JNIEXPORT jstring JNICALL Java_com_olvane_client_utils_HostKit_normalizeUnicodeStringN(JNIEnv* env, jclass, jint form,
                                                                                       jstring text)
{
    // A null Java string gives null here and as the answer.
    CFStringRef string = hostkit::NewCFString(env, text);
    if (string == nullptr)
        return nullptr;
    // CFStringNormalize changes a mutable string in place, so the immutable one is copied first.
    CFMutableStringRef copy = CFStringCreateMutableCopy(kCFAllocatorDefault, 0, string);
    CFRelease(string);
    if (copy == nullptr)
        return nullptr;
    CFStringNormalize(copy, FormOf(form));
    jstring result = hostkit::NewJString(env, copy);
    CFRelease(copy);
    return result;
}

JNIEXPORT jstring JNICALL Java_com_olvane_client_utils_HostKit_00024Mac_getUnameStringsN(JNIEnv* env, jclass,
                                                                                         jint index)
{
    utsname names{};
    // The index is checked before uname runs; an index outside 0 to 4 or a failing uname gives
    // null.
    if (index < 0 || index > 4 || ::uname(&names) != 0)
        return nullptr;
    // Index 0 is sysname, and the rest follow in this order up to 4, which is machine.
    const char* const fields[] = {names.sysname, names.nodename, names.release, names.version, names.machine};
    // Strict UTF-8: a field that is not valid UTF-8 gives null.
    return hostkit::NewJStringFromUtf8(env, fields[index]);
}

} // extern "C"
