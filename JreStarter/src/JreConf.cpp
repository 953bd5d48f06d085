/*
 * Reads a Java launcher configuration of key=value entries and turns it into the strings passed
 * on: the class path, the main class, options and a few plain settings. LoadConfig opens the file
 * and parses it into a JreCfgMap. ProccessLoadedMap then refuses NULs, runs the checkers, parses
 * the API encoding and encodes each value into a narrow string with it. Checker problems are
 * collected into an optional vector of JreCfgError, which FormatSyntaxErrMsg turns into text with
 * one line each. GetOptions then yields the class path option first, followed by the collected
 * options.
 */
#include "JreStarter/src/JreConf.h"

#include <algorithm>
#include <cerrno>

#include "JreStarter/src/SystemUtils.h"
#include "opl/encode/StrConv.h"
#include "opl/system/io/ConfigFileParser.h"
#include "opl/system/io/File.h"

using opl::CErrorPolicyStackFuncNamesOnly;
using opl::CStrA;
using opl::CStrW;
using opl::RetCodeFull;

namespace {

// Defines one key getter. The function-local static is built on the first call, and C++11 makes
// that initialisation safe across threads.
#define JRECONF_KEY(Function, text)                                                                                    \
    const CStrW& CJreConfPropKeys::Function()                                                                          \
    {                                                                                                                  \
        static const CStrW key(text);                                                                                  \
        return key;                                                                                                    \
    }

bool HasKey(const JreCfgMap& map, const CStrW& key)
{
    return map.find(key) != map.end();
}

// The first occurrence in the file: equal keys keep their file order in the map.
const CStrW* FirstValue(const JreCfgMap& map, const CStrW& key)
{
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

bool StartsWith(const CStrW& text, const CStrW& prefix)
{
    // The length check comes first, so SubStrIdx is never asked for more characters than the text
    // has.
    return text.Length() >= prefix.Length() && text.SubStrIdx(0, prefix.Length()) == prefix;
}

void AddError(std::vector<JreCfgError>* errors, const JreCfgError& error)
{
    // A null vector means the caller collects no error details; the return codes still report
    // failure.
    if (errors != nullptr) {
        errors->push_back(error);
    }
}

// The key of the first value that holds a NUL, or nullptr. Every value is handed on as a C
// string (options, paths, the Java version asked for), which would end at the NUL.
const CStrW* KeyOfValueWithNul(const JreCfgMap& map)
{
    for (const auto& [key, value] : map) {
        // Scanning by Length rather than up to the first NUL finds a NUL inside the value; a null
        // buffer is skipped.
        const wchar_t* chars = value.Get();
        if (chars != nullptr && std::find(chars, chars + value.Length(), L'\0') != chars + value.Length()) {
            return &key;
        }
    }
    return nullptr;
}

} // namespace

JRECONF_KEY(GetMainClassKey, L"mainClass")
JRECONF_KEY(GetClassPathKey, L"classPath")
JRECONF_KEY(GetJVMApiEncodingKey, L"JvmApiEncoding")
JRECONF_KEY(GetJreVersionKey, L"JreVersion")
JRECONF_KEY(GetLaunchArgsKey, L"launchArgs")
JRECONF_KEY(GetCurrentDirKey, L"currentDir")
JRECONF_KEY(GetOptionKey, L"option")
JRECONF_KEY(GetExpandOptionKey, L"expandOption")
JRECONF_KEY(GetJreLocationKey, L"JRElocation")
JRECONF_KEY(GetNativeLibKey, L"NativeLibPath")

#undef JRECONF_KEY

namespace {

// Built at start-up, so every thread finds the table complete.
const CStrW kErrDescription[] = {
    CStrW(L"Unknown Error"),
    CStrW(L"No error."),
    CStrW(L"Missing mandatory element."),
    CStrW(L"Invalid JavaVM API encoding"),
    CStrW(L"String encoding conversion failed."),
    CStrW(L"Poperty is not supported by current OS."),
    CStrW(L"Requested JRE version %ls not found."),
};

} // namespace

const CStrW& CErrors::GetDesc(ErrCode code)
{
    // The code is the index into the table, so the table's order follows the CErrors codes; any
    // code past the end gets the kUnknown entry.
    const size_t count = sizeof(kErrDescription) / sizeof(kErrDescription[0]);
    return code < count ? kErrDescription[code] : kErrDescription[kUnknown];
}

bool CMacConfigChecker::Check(JreCfgMap& map, std::vector<JreCfgError>* errors)
{
    bool passed = true;
    // Both keys are checked, so each key present is reported, not only the first.
    for (const CStrW* key : {&CJreConfPropKeys::GetJreLocationKey(), &CJreConfPropKeys::GetNativeLibKey()}) {
        if (HasKey(map, *key)) {
            AddError(errors, JreCfgError(*key, CErrors::kNotSupportedOnOs));
            passed = false;
        }
    }
    return passed;
}

bool CConfigChecker::Check(JreCfgMap& map, std::vector<JreCfgError>* errors)
{
    // The platform check runs first and does not stop the mandatory checks, so all problems are
    // reported in one pass.
    bool passed = CMacConfigChecker::Check(map, errors);
    for (const CStrW* key : {&CJreConfPropKeys::GetClassPathKey(), &CJreConfPropKeys::GetMainClassKey(),
                             &CJreConfPropKeys::GetJVMApiEncodingKey()}) {
        if (!HasKey(map, *key)) {
            AddError(errors, JreCfgError(*key, CErrors::kMissingMandatory));
            passed = false;
        }
    }
    return passed;
}

const char* const CJreConf::kClassPathOption = "-Djava.class.path=";

RetCodeFull CJreConf::LoadConfig(const CStrW& path, std::vector<JreCfgError>* errors)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CJreConf::LoadConfig", rc);
    // Read access, an existing file that was placed there, no lock: a FIFO or a device is refused,
    // never waited on. A file that cannot be opened keeps the open's system error and path lines
    // under the code and line that callers know, so the alert names why.
    opl::system::io::CFile file;
    rc = file.OpenPlaced(path, 1, 1);
    if (rc.Failed()) {
        if (rc.SysNum() == ENXIO) {
            // One line says it all; the open's own "not a regular file" would repeat it.
            rc = RetCodeFull();
            rc.Set(O_E_BAD_TYPE).AddInfoW(L"%ls is not a regular file", path.Get());
        } else {
            rc.Set(O_E_NOT_OPEN).AddInfo("File must be opened.");
        }
        return rc;
    }
    JreCfgMap map;
    opl::system::io::CConfigFileParser parser(file);
    // The parser reads the whole file into map. A parse failure skips processing, and the file is
    // closed below either way.
    rc = parser.Load(map);
    if (rc.Succeeded()) {
        rc = ProccessLoadedMap(map, errors);
    }
    if (file.IsOpen()) {
        file.Close();
    }
    return rc;
}

RetCodeFull CJreConf::ProccessLoadedMap(JreCfgMap& map, std::vector<JreCfgError>* errors)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CJreConf::ProccessLoadedMap", rc);
    // The steps before Clear only read the map, so a refusal there leaves the previously loaded
    // settings in place; a failure after Clear leaves a partly filled object.
    if (const CStrW* key = KeyOfValueWithNul(map)) {
        rc.Set(O_E_INVALID_PARAMETER).AddInfoW(L"The value of %ls holds a NUL character", key->Get());
        return rc;
    }
    CConfigChecker checker;
    if (!checker.Check(map, errors)) {
        rc = O_E_INVALID_DATA;
        return rc;
    }
    // Dereferencing is safe here because the checker has just required this key, as it did the
    // class path and main class used below.
    const EJvmApiEncoding encoding = ParseJvmApiEncoding(*FirstValue(map, CJreConfPropKeys::GetJVMApiEncodingKey()));
    if (encoding == kInvalid) {
        // This error has no key, so FormatSyntaxErrMsg prints only its description.
        AddError(errors, JreCfgError(CErrors::kInvalidApiEncoding));
        rc = O_E_INVALID_DATA;
        return rc;
    }
    Clear();
    // currentDir, launchArgs and JreVersion are optional and kept as wide text, without encoding.
    if (const CStrW* value = FirstValue(map, CJreConfPropKeys::GetCurrentDirKey())) {
        m_currentDir = *value;
    }
    if (const CStrW* value = FirstValue(map, CJreConfPropKeys::GetLaunchArgsKey())) {
        m_launchArgs = *value;
    }
    if (const CStrW* value = FirstValue(map, CJreConfPropKeys::GetJreVersionKey())) {
        m_jreVersion = *value;
    }
    const CStrW& classPathKey = CJreConfPropKeys::GetClassPathKey();
    rc = EncodeValue(*FirstValue(map, classPathKey), encoding, classPathKey, m_classPath, errors);
    if (rc.Failed()) {
        return rc;
    }
    const CStrW& mainClassKey = CJreConfPropKeys::GetMainClassKey();
    rc = EncodeValue(*FirstValue(map, mainClassKey), encoding, mainClassKey, m_mainClass, errors);
    if (rc.Failed()) {
        return rc;
    }
    // Turns the dotted class name into the slash form, e.g. "com.example.Main" becomes
    // "com/example/Main".
    m_mainClass.ReplaceCharAll('.', '/');
    rc = TakeOptions(map, encoding, errors);
    return rc;
}

// The map's order puts every expandOption entry before every option entry, and option10
// before option2; equal keys keep their file order.
RetCodeFull CJreConf::TakeOptions(const JreCfgMap& map, EJvmApiEncoding encoding, std::vector<JreCfgError>* errors)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CJreConf::TakeOptions", rc);
    // Keys are matched by prefix, so "option1" and "optionX" both count; other keys are passed
    // over.
    for (const auto& [key, value] : map) {
        CStrA option;
        if (StartsWith(key, CJreConfPropKeys::GetOptionKey())) {
            // The value itself is passed as the entry name, so a conversion error names the
            // option's text rather than its key.
            rc = EncodeValue(value, encoding, value, option, errors);
        } else if (StartsWith(key, CJreConfPropKeys::GetExpandOptionKey())) {
            CStrW expanded(value);
            // Environment references are expanded in a copy before encoding; the map keeps the raw
            // value.
            rc = CMacSystemUtils<std::vector<CStrW>>::ExpandEnviromentStrings(expanded);
            if (rc.Succeeded()) {
                rc = EncodeValue(expanded, encoding, expanded, option, errors);
            }
        } else {
            continue;
        }
        // The first failing option stops the loop; options taken before it stay in m_options.
        if (rc.Failed()) {
            return rc;
        }
        m_options.push_back(std::move(option));
    }
    return rc;
}

RetCodeFull CJreConf::EncodeValue(const CStrW& value, EJvmApiEncoding encoding, const CStrW& entryKey, CStrA& out,
                                  std::vector<JreCfgError>* errors)
{
    RetCodeFull rc = EncodeStrForJavaApi(value, encoding, out);
    // Only overflow and conversion failures become a recorded kConversionFailed error and
    // O_E_INVALID_DATA; any other code passes through unchanged.
    if (rc == O_E_OVERFLOW_ERROR || rc == O_E_CONVERSION_FAILED) {
        AddError(errors, JreCfgError(entryKey, CErrors::kConversionFailed));
        rc = O_E_INVALID_DATA;
    }
    return rc;
}

CJreConf::EJvmApiEncoding CJreConf::ParseJvmApiEncoding(const CStrW& value)
{
    // Matching ignores case, so "utf8" and "Ansi" are accepted but "UTF-8" is not.
    if (value.CaseInsensitive() == L"UTF8") {
        return kUtf8;
    }
    if (value.CaseInsensitive() == L"ANSI") {
        return kAnsi;
    }
    return kInvalid;
}

RetCodeFull CJreConf::EncodeStrForJavaApi(const CStrW& text, EJvmApiEncoding encoding, CStrA& out)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CJreConf::EncodeStrForJavaApi", rc);
    switch (encoding) {
    case kAnsi:
        rc = opl::CStrConv::WideToSystemCodepage(text, out);
        break;
    case kUtf8:
        rc = opl::CStrConv::UtfWToUtf8(text, out);
        break;
    default:
        // ProccessLoadedMap refuses kInvalid before encoding, so this branch is not reached from
        // there.
        rc = O_E_NOT_IMPLEMENTED;
        break;
    }
    return rc;
}

void CJreConf::FormatSyntaxErrMsg(const std::vector<JreCfgError>& errors, CStrW& text)
{
    // Replaces any earlier text. Each error gives one line, e.g. "classPath : Missing mandatory
    // element.", or only the description when the error has no key.
    text.Empty();
    for (const JreCfgError& error : errors) {
        if (!error.key.IsEmpty()) {
            text.Append(error.key);
            text.Append(L" : ");
        }
        text.Append(CErrors::GetDesc(static_cast<CErrors::ErrCode>(error.error)));
        text.Append(L"\n");
    }
}

RetCodeFull CJreConf::GetOptions(std::vector<CStrA>& out) const
{
    // The class path always comes first, even when empty, as "-Djava.class.path=" followed by the
    // encoded path; the options follow in map order.
    out.clear();
    CStrA classPath(kClassPathOption);
    classPath.Append(m_classPath);
    out.push_back(std::move(classPath));
    out.insert(out.end(), m_options.begin(), m_options.end());
    return RetCodeFull();
}

void CJreConf::Clear()
{
    // Resets everything ProccessLoadedMap fills, so a new load never mixes with the previous
    // load's options.
    m_classPath.Empty();
    m_mainClass.Empty();
    m_currentDir.Empty();
    m_launchArgs.Empty();
    m_jreVersion.Empty();
    m_options.clear();
}
