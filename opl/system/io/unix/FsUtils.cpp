/*
 * Expands user-supplied path text, reads and changes the current directory, and resolves absolute
 * paths for CFsUtilsBase and CFsUtils. Shell-style expansion hands the text to wordexp in a
 * separate child process with a time limit. ExpandPathVariables does a lighter expansion itself: a
 * leading tilde, and $NAME or ${NAME} from the environment. Each method converts between wide text
 * and UTF-8 at its edges and reports its outcome through a RetCodeFull.
 */
#include "opl/system/io/FsUtils.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "opl/encode/StrConv.h"
#include "opl/system/io/unix/WordexpChild.h"

namespace opl::system::utils {

namespace {

// How long the C library may take over one expansion.
constexpr std::chrono::milliseconds kExpansionTimeLimit{10000};

// The home directory of the named user, or of the real user for an empty name.
bool HomeOf(const std::string& user, std::string& home)
{
    // HOME is used only for the real user, and only when it is set and non-empty. A named user is
    // always looked up in the password database, so "~bob" ignores HOME.
    if (user.empty()) {
        if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
            home = env;
            return true;
        }
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit; 16384 bytes is used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    int err = user.empty() ? ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)
                           : ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // A user that does not exist (found null with err 0) fails like a lookup error, so the caller
    // keeps the tilde as written.
    if (err != 0 || found == nullptr || found->pw_dir == nullptr) {
        return false;
    }
    home = found->pw_dir;
    return true;
}

bool IsNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsNameChar(char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

} // namespace

RetCodeFull CFsUtilsBase::ExpandToFirstWord(CStrW& text, bool* noWord)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFsUtilsBase::ExpandToFirstWord", rc);
    *noWord = false;
    CStrA narrow;
    if (!text.IsEmpty()) {
        rc = CStrConv::UtfWToUtf8(text, narrow);
        if (rc.Failed()) {
            return rc;
        }
    }
    // Get() may be null for the empty, unconverted text, so an empty string stands in; the empty
    // text is still handed to the child.
    const std::string source(narrow.Get() != nullptr ? narrow.Get() : "", narrow.Length());
    // wordexp would read the text only up to the NUL and expand another text.
    if (source.find('\0') != std::string::npos) {
        rc = O_E_INVALID_PARAMETER;
        rc.AddInfo("the text holds a NUL character");
        return rc;
    }
    if (source.size() > kMaxExpansionText) {
        rc = O_E_INVALID_PARAMETER;
        rc.AddInfo("the text is longer than %zu bytes", kMaxExpansionText);
        return rc;
    }
    // The C library expands in a child of its own: a text that crashes it, runs it for ever or
    // assigns a variable reaches neither this process nor the programs that it starts.
    wordexp_child::SAnswer answer;
    int r = 0;
    // NotStarted means no child ran, and errno still holds why. Abandoned maps to
    // kWordexpAbandoned, so it takes the same nonzero failure path as wordexp's own codes.
    switch (wordexp_child::Run(source.c_str(), &wordexp_child::ExpandAndAnswer, kExpansionTimeLimit, answer)) {
    case wordexp_child::EOutcome::NotStarted:
        rc.SetSysErr(errno);
        rc.AddInfo("API fork failed.");
        return rc;
    case wordexp_child::EOutcome::Abandoned:
        r = kWordexpAbandoned;
        break;
    case wordexp_child::EOutcome::Answered:
        r = answer.code;
        break;
    }
    if (r != 0) {
        rc = O_E_FAILURE;
        rc.AddInfo("method wordexp failed, returned: %d", r);
        return rc;
    }
    // Finding no word is not an error here: text stays as it was, and *noWord lets the caller
    // decide.
    if (!answer.hasWord) {
        *noWord = true;
    } else {
        CStrW wide;
        rc = CStrConv::Utf8ToUtfW(CStrA(answer.word.data(), answer.word.size()), wide);
        if (rc.Succeeded()) {
            text <<= wide;
        }
    }
    return rc;
}

RetCodeFull CFsUtilsBase::ExpandEnviromentStrings(CStrW& text)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFsUtilsBase::ExpandEnviromentStrings", rc);
    if (text.IsEmpty()) {
        return rc;
    }
    bool noWord = false;
    rc = ExpandToFirstWord(text, &noWord);
    // ExpandToFirstWord succeeded but produced no word; this caller treats that as a failure.
    if (rc.Succeeded() && noWord) {
        rc = O_E_FAILURE;
        rc.AddInfo("method wordexp failed, expanded string is null");
    }
    return rc;
}

RetCodeFull CFsUtilsBase::ExpandPathVariables(CStrW& text)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFsUtilsBase::ExpandPathVariables", rc);
    if (text.IsEmpty()) {
        return rc;
    }
    CStrA narrow;
    rc = CStrConv::UtfWToUtf8(text, narrow);
    if (rc.Failed()) {
        return rc;
    }
    const std::string in(narrow.Get(), narrow.Length());
    std::string out;
    size_t i = 0;
    // The characters after '~' up to the first slash name the user. For "~bob/x", HomeOf("bob") is
    // called and the scan resumes at index 4; a bare "~" uses the real user's home. If the lookup
    // fails, i stays 0 and the tilde is copied literally.
    if (in[0] == '~') {
        size_t end = in.find('/');
        if (end == std::string::npos) {
            end = in.size();
        }
        std::string home;
        if (HomeOf(in.substr(1, end - 1), home)) {
            out = home;
            i = end;
        }
    }
    while (i < in.size()) {
        char c = in[i];
        // A '$' that ends the text is copied as it is.
        if (c != '$' || i + 1 >= in.size()) {
            out += c;
            ++i;
            continue;
        }
        size_t nameStart = i + 1;
        size_t nameEnd = nameStart;
        size_t next = 0;
        if (in[nameStart] == '{') {
            size_t close = in.find('}', nameStart + 1);
            nameStart += 1;
            nameEnd = nameStart;
            while (nameEnd < in.size() && IsNameChar(in[nameEnd])) {
                ++nameEnd;
            }
            // The brace form needs a valid name closed directly after it. For "${A-b}", '}' is not
            // at nameEnd, so only '$' is emitted and the rest is copied character by character.
            if (close == std::string::npos || close != nameEnd || nameEnd == nameStart || !IsNameStart(in[nameStart])) {
                out += c;
                ++i;
                continue;
            }
            next = close + 1;
        } else {
            if (!IsNameStart(in[nameStart])) {
                out += c;
                ++i;
                continue;
            }
            while (nameEnd < in.size() && IsNameChar(in[nameEnd])) {
                ++nameEnd;
            }
            next = nameEnd;
        }
        // An unset variable expands to nothing: "$NOPE/x" gives "/x".
        if (const char* value = std::getenv(in.substr(nameStart, nameEnd - nameStart).c_str()); value != nullptr) {
            out += value;
        }
        i = next;
    }
    CStrW wide;
    rc = CStrConv::Utf8ToUtfW(CStrA(out.c_str(), out.size()), wide);
    if (rc.Succeeded()) {
        text <<= wide;
    }
    return rc;
}

RetCodeFull CFsUtilsBase::GetCurrentDir(CStrW& dir)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFsUtilsBase::GetCurrentDir", rc);
    // With a null buffer, getcwd allocates the result itself, which is freed once copied.
    char* current = ::getcwd(nullptr, 0);
    if (current == nullptr) {
        rc.SetSysErr(errno);
        return rc;
    }
    CStrA narrow(current);
    std::free(current);
    // dir is emptied before the conversion, so a failed conversion does not leave its old value in
    // place.
    dir.Empty();
    rc = CStrConv::Utf8ToUtfW(narrow, dir);
    return rc;
}

RetCodeFull CFsUtilsBase::SetCurrentDir(const CStrW& newDir)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFsUtilsBase::SetCurrentDir", rc);
    if (newDir.IsEmpty()) {
        rc = O_E_INVALID_PARAMETER;
        rc.AddInfo("newDir cannot be empty string");
        return rc;
    }
    CStrA narrow;
    rc = CStrConv::UtfWToUtf8(newDir, narrow);
    if (rc.Failed()) {
        return rc;
    }
    if (::chdir(narrow.Get()) < 0) {
        rc.SetSysErr(errno);
    }
    return rc;
}

int CFsUtilsBase::IsAbsolutePath(const CStrW& path)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFsUtilsBase::IsAbsolutePath", rc);
    return !path.IsEmpty() && path.Get()[0] == L'/' ? 1 : 0;
}

RetCodeFull CFsUtilsBase::GetAbsolutePath(const CStrW& path, CStrW* absolute)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFsUtilsBase::GetAbsolutePath", rc);
    CStrA narrow;
    rc = CStrConv::UtfWToUtf8(path, narrow);
    if (rc.Failed()) {
        return rc;
    }
    // realpath resolves symbolic links and "." and ".." parts, and fails for a path that does not
    // exist. A null absolute turns the call into a check of that alone.
    char* resolved = ::realpath(narrow.Get(), nullptr);
    if (resolved == nullptr) {
        rc.SetSysErr(errno);
        rc.AddInfoW(L"API realpath('%ls') failed.", path.Get());
        return rc;
    }
    CStrA copy(resolved);
    std::free(resolved);
    if (absolute != nullptr) {
        CStrW wide;
        rc = CStrConv::Utf8ToUtfW(copy, wide);
        if (rc.Succeeded()) {
            *absolute <<= wide;
        }
    }
    return rc;
}

void CFsUtils::AppendPath(CStrW& path, const CStrW& part)
{
    // A separator is added only when path is non-empty and does not already end in one: "a" and
    // "b" are joined with a separator between them, while "" and "b" give "b".
    if (!path.IsEmpty() && path.Get()[path.Length() - 1] != GetPathSeparator()) {
        path.Append(GetPathSeparator());
    }
    path.Append(part);
}

RetCodeFull CFsUtils::ExtractPath(const CStrW& path, CStrW& dir)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFsUtils::ExtractPath", rc);
    // A path that ends in the separator is taken as already a directory, and dir is left
    // untouched.
    if (path[path.Length() - 1] == GetPathSeparator()) {
        return rc;
    }
    long last = path.ReverseFind(GetPathSeparator(), static_cast<size_t>(-1));
    // Finding no separator (a negative index) leaves dir as it was.
    if (last >= 0) {
        dir = path.SubStrIdx(0, static_cast<size_t>(last));
    }
    return rc;
}

} // namespace opl::system::utils
