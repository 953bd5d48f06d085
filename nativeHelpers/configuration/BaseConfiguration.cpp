/*
 * Builds the paths the helpers need: the user's key-value config file, the log folder, and the
 * resource and string files inside the installation. It also reads the UI language. The
 * installation root comes from OD_INSTALL_ROOT unless a test has set one through
 * SetInstallRootForTests, which a mutex guards. GetLogPath and GetUILanguage each open and parse
 * the config file again on every call, with no cache. Each public method opens an error frame
 * named after it, so a failure records the chain of methods it passed through.
 */
#include "nativeHelpers/configuration/BaseConfiguration.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "opl/encode/StrConv.h"
#include "opl/system/io/ConfigFileParser.h"
#include "opl/system/io/File.h"
#include "opl/system/io/FsUtils.h"
#include "platform/folders/Folders.h"

#ifndef OD_INSTALL_ROOT
// Used when the build does not define the installation root.
#define OD_INSTALL_ROOT "/Applications/Pemberfold/Pemberfold Drive.app"
#endif

namespace odngNativeHelpers {

namespace {

using opl::CStrW;
using opl::RetCodeFull;
using opl::system::utils::CFsUtils;

const wchar_t* const kKeyValueDir = L"//Library/Application Support/Pemberfold/Drive/configdata";
const wchar_t* const kKeyValueFile = L"/kvconfig";
const wchar_t* const kJavaDir = L"/Contents/Resources/Java";
const wchar_t* const kResourceSubdir = L"/com/olvane/client/drive/gui/resources";
const wchar_t* const kEditionSubdir = L"/pemberfold";
const wchar_t* const kLangFile = L"/strings.properties";
const wchar_t* const kPlatformLangFile = L"/platform/strings.properties";
const wchar_t* const kDefaultLanguage = L"en_US";

// An empty root means the build's root is used.
struct CInstallRoot {
    std::mutex lock;
    std::optional<std::wstring> root; // guarded by lock
};

CInstallRoot& TestRoot()
{
    // Created on first use and kept for the whole process.
    static CInstallRoot root;
    return root;
}

std::wstring InstallRoot()
{
    CInstallRoot& test = TestRoot();
    std::lock_guard<std::mutex> guard(test.lock);
    if (test.root.has_value()) {
        return *test.root;
    }
    const std::string built = OD_INSTALL_ROOT;
    // Bytes are widened one to one, not decoded as UTF-8.
    return std::wstring(built.begin(), built.end());
}

bool AppendText(CStrW& out, const std::wstring& text)
{
    // The explicit length appends the whole text rather than stopping at a C string end.
    return out.Append(text.c_str(), text.size());
}

RetCodeFull Appended(CStrW& out, const std::wstring& text)
{
    RetCodeFull rc;
    // Append reports failure only as false, which is mapped to O_E_NOT_ENOUGH_MEMORY here.
    if (!AppendText(out, text)) {
        rc.Set(O_E_NOT_ENOUGH_MEMORY);
    }
    return rc;
}

// One folder of the current user (never made), converted from UTF-8 and appended.
RetCodeFull AppendFolder(platform::folders::OSType type, CStrW& out)
{
    RetCodeFull rc;
    // false asks FindFolder not to create the folder when it is missing.
    const platform::folders::FolderPath found =
        platform::folders::FindFolder(platform::folders::kUserDomain, type, false);
    if (!found.Ok()) {
        // The failure text goes in as a %s argument, so percent signs in it are not read as a
        // format.
        return rc.Set(O_E_FAILURE).AddInfo("%s", found.failure);
    }
    CStrW wide;
    rc = opl::CStrConv::Utf8ToUtfW(opl::CStrA(found.path.c_str()), wide);
    // out is only appended to after the conversion succeeded.
    if (rc.Succeeded() && !out.Append(wide)) {
        rc.Set(O_E_NOT_ENOUGH_MEMORY);
    }
    return rc;
}

// Every value is handed on as a C string, which would end at a NUL: a key with a value that
// holds one is left out with all its values (no later value stands in for a refused first one),
// and named in an info line of rc. The other keys still count.
void LeaveOutValuesWithNul(CBaseConfiguration::KeyValueMap& map, RetCodeFull& rc)
{
    for (auto at = map.begin(); at != map.end();) {
        const wchar_t* const chars = at->second.Get();
        const size_t length = at->second.Length();
        // A null buffer is treated like a value without NUL.
        if (chars == nullptr || std::find(chars, chars + length, L'\0') == chars + length) {
            ++at;
            continue;
        }
        rc.AddInfoW(L"The value of %ls holds a NUL character", at->first.Get());
        // The range removes every value of the key, including ones already passed over, and erase
        // returns the first entry of the next key, so the loop continues there.
        at = map.erase(map.lower_bound(at->first), map.upper_bound(at->first));
    }
}

// The first value of key, or null.
const CStrW* FirstValue(const CBaseConfiguration::KeyValueMap& map, const wchar_t* key)
{
    const auto found = map.find(CStrW(key));
    return found == map.end() ? nullptr : &found->second;
}

} // namespace

void CBaseConfiguration::SetInstallRootForTests(const wchar_t* root)
{
    CInstallRoot& test = TestRoot();
    std::lock_guard<std::mutex> guard(test.lock);
    // Passing null drops the override and goes back to the build's root.
    if (root == nullptr) {
        test.root.reset();
    } else {
        test.root = root;
    }
}

RetCodeFull CBaseConfiguration::GetUserHome(CStrW& path)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBaseConfiguration::GetUserHome", rc);
    // The home folder is appended to whatever path holds; the key-value path builds on this.
    rc = AppendFolder(platform::folders::kCurrentUserFolder, path);
    return rc;
}

RetCodeFull CBaseConfiguration::GetKeyValueConfigPath(CStrW& path)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBaseConfiguration::GetKeyValueConfigPath", rc);
    rc = GetUserHome(path);
    if (rc.Succeeded()) {
        // The directory and file name are appended to the home folder.
        rc = Appended(path, std::wstring(kKeyValueDir) + kKeyValueFile);
    }
    return rc;
}

RetCodeFull CBaseConfiguration::GetKeyValueConfigMap(KeyValueMap& map)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBaseConfiguration::GetKeyValueConfigMap", rc);
    CStrW path;
    rc = GetKeyValueConfigPath(path);
    if (rc.Failed()) {
        return rc;
    }
    opl::system::io::CFile file;
    // Read only, an existing regular file (a FIFO is refused, never waited on), no sharing lock.
    rc = file.OpenPlaced(path, 1, 1);
    if (rc.Failed()) {
        return rc;
    }
    rc = opl::system::io::CConfigFileParser(file).Load(map);
    // Close's result is dropped, so the parser's result is what the caller gets.
    file.Close().Resume();
    if (rc.Succeeded()) {
        // Only a fully loaded map is checked for NUL values; rc may gain info lines here while
        // staying successful.
        LeaveOutValuesWithNul(map, rc);
    }
    return rc;
}

RetCodeFull CBaseConfiguration::GetLogPath(CStrW& path)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("GetLogPath", rc);
    KeyValueMap map;
    rc = GetKeyValueConfigMap(map);
    if (rc.Failed()) {
        return rc;
    }
    // A present logpath key wins even if its value is empty; only a missing key falls back to the
    // default.
    if (const CStrW* value = FirstValue(map, L"logpath")) {
        path.Empty();
        if (!path.Append(*value)) {
            rc.Set(O_E_NOT_ENOUGH_MEMORY);
        }
        return rc;
    }
    rc = GetDefaultLogPath(path);
    return rc;
}

RetCodeFull CBaseConfiguration::GetDefaultLogPath(CStrW& path)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("GetDefaultLogPath", rc);
    path.Empty();
    rc = AppendFolder(platform::folders::kLogsFolder, path);
    if (rc.Succeeded()) {
        // AppendPath's results are not checked.
        CFsUtils::AppendPath(path, CStrW(L"Pemberfold"));
        CFsUtils::AppendPath(path, CStrW(L"Drive"));
    }
    return rc;
}

RetCodeFull CBaseConfiguration::GetDefaultUILanguage(CStrW& language)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBaseConfiguration::GetDefaultUILanguage", rc);
    language.Empty();
    rc = Appended(language, kDefaultLanguage);
    return rc;
}

RetCodeFull CBaseConfiguration::GetUILanguage(CStrW& language)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBaseConfiguration::GetUILanguage", rc);
    KeyValueMap map;
    rc = GetKeyValueConfigMap(map);
    if (rc.Failed()) {
        return rc;
    }
    const CStrW* lang = FirstValue(map, L"language");
    const CStrW* country = FirstValue(map, L"country");
    // Both checks run, so a file missing both keys yields two info lines; language is appended to
    // only when both were found.
    if (lang == nullptr) {
        rc.Set(O_E_FAILURE).AddInfo("Language is empty - they were not found in the key-value config");
    }
    if (country == nullptr) {
        rc.Set(O_E_FAILURE).AddInfo("country is empty - they were not found in the key-value config");
    }
    if (rc.Succeeded() && !(language.Append(*lang) && language.Append(L'_') && language.Append(*country))) {
        rc.Set(O_E_NOT_ENOUGH_MEMORY);
    }
    return rc;
}

RetCodeFull CBaseConfiguration::GetUILanguageInfo(CStrW& master, CStrW& platformMaster, CStrW& edition,
                                                  CStrW& platformEdition, CStrW& language)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBaseConfiguration::GetUILanguageInfo", rc);
    rc = GetMasterLangFile(master);
    if (rc.Succeeded()) {
        rc = GetEditionLangFile(edition);
    }
    // Any failure to read the language, whether no file or no keys, falls back to the default,
    // which empties language first. The first failing step among the others stops the rest.
    if (rc.Succeeded() && GetUILanguage(language).Failed()) {
        rc = GetDefaultUILanguage(language);
    }
    if (rc.Succeeded()) {
        rc = GetPlatformMasterLangFile(platformMaster);
    }
    if (rc.Succeeded()) {
        rc = GetPlatformEditionLangFile(platformEdition);
    }
    return rc;
}

RetCodeFull CBaseConfiguration::GetNativeLibDir(CStrW& path)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBaseConfiguration::GetNativeLibDir", rc);
    // The Java folder below the root, for example "/Applications/Pemberfold/Pemberfold
    // Drive.app/Contents/Resources/Java" with the build default.
    rc = Appended(path, InstallRoot() + kJavaDir);
    return rc;
}

RetCodeFull CBaseConfiguration::GetResourceDir(CStrW& path)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBaseConfiguration::GetResourceDir", rc);
    // root, then the Java folder, lib and the resource subdirectory, appended to what path holds.
    rc = Appended(path, InstallRoot() + kJavaDir + L"/lib" + kResourceSubdir);
    return rc;
}

RetCodeFull CBaseConfiguration::GetEditionResourceDir(CStrW& path)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBaseConfiguration::GetEditionResourceDir", rc);
    rc = GetResourceDir(path);
    if (rc.Succeeded()) {
        rc = Appended(path, kEditionSubdir);
    }
    return rc;
}

namespace {

// A directory of the installation, then a file below it.
template <class FDir>
RetCodeFull FileBelow(FDir dir, const wchar_t* file, CStrW& path)
{
    // dir is one of the directory getters, so the file is appended to a path that already carries
    // that directory's frame and failures.
    RetCodeFull rc = dir(path);
    if (rc.Succeeded()) {
        rc = Appended(path, file);
    }
    return rc;
}

} // namespace

RetCodeFull CBaseConfiguration::GetMasterLangFile(CStrW& path)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBaseConfiguration::GetMasterLangFile", rc);
    rc = FileBelow(GetResourceDir, kLangFile, path);
    return rc;
}

RetCodeFull CBaseConfiguration::GetPlatformMasterLangFile(CStrW& path)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBaseConfiguration::GetPlatformMasterLangFile", rc);
    rc = FileBelow(GetResourceDir, kPlatformLangFile, path);
    return rc;
}

RetCodeFull CBaseConfiguration::GetEditionLangFile(CStrW& path)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBaseConfiguration::GetEditionLangFile", rc);
    rc = FileBelow(GetEditionResourceDir, kLangFile, path);
    return rc;
}

RetCodeFull CBaseConfiguration::GetPlatformEditionLangFile(CStrW& path)
{
    RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("CBaseConfiguration::GetPlatformEditionLangFile", rc);
    rc = FileBelow(GetEditionResourceDir, kPlatformLangFile, path);
    return rc;
}

CStrW CConfiguration::OplLogCfgFile()
{
    CStrW path;
    // A failed lookup is ignored, so the file name is appended to whatever path holds then.
    CBaseConfiguration::GetLogPath(path).Resume();
    CFsUtils::AppendPath(path, CStrW(L"OplLog.ini"));
    return path;
}

} // namespace odngNativeHelpers
