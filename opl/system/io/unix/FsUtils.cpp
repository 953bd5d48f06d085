#include "opl/system/io/FsUtils.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <wordexp.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "opl/encode/StrConv.h"

namespace opl::system::utils {

namespace {

// The home directory of the named user, or of the real user for an empty name.
bool HomeOf(const std::string& user, std::string& home)
{
    if (user.empty()) {
        if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
            home = env;
            return true;
        }
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    int err = user.empty() ? ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)
                           : ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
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

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsSpecialParameter(char c)
{
    return c != '\0' && std::strchr("#@*$?!-", c) != nullptr;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// The C library's wordexp (glibc 2.36) follows a null pointer on some texts: a ${NAME?} or
// ${NAME:?} whose test fails while its word expands to nothing, and an arithmetic expansion
// that holds nothing once its parameters are expanded ($(()), $[], $(($NAME)) with NAME unset).
// The check reads a text as wordexp does and answers the wordexp code that such a text fails
// with, before the C library sees it: WRDE_BADVAL for a ${NAME?word} whose test fails (a shell
// stops there too), WRDE_SYNTAX for an arithmetic expansion that may be empty or that it cannot
// follow, WRDE_CMDSUB for a command substitution. It refuses whatever it cannot tell to be safe:
// a word is read whether or not it will be expanded, and quotes inside a word do not hold its
// expansions back, as they do not in the C library. It also names every variable that the text
// may assign (${NAME=word}, ${NAME:=word}), so that the caller can put them back.
class CWordexpCheck {
public:
    explicit CWordexpCheck(const std::string& text) : m_text(text) {}

    int Run()
    {
        size_t at = 0;
        return Text(at, m_text.size(), false, nullptr);
    }

    const std::vector<std::string>& Assigned() const { return m_assigned; }

private:
    enum class EState { Unset, Empty, Full, Unknown };
    // Deeper texts are refused rather than followed: the C library would recurse as deep.
    static constexpr int kMaxNesting = 64;

    // What a parameter holds when the C library reads it. Unknown for positional and special
    // parameters, and for a variable that the text may have assigned before.
    EState StateOf(const std::string& name) const
    {
        if (!IsNameStart(name.front()) || std::find(m_assigned.begin(), m_assigned.end(), name) != m_assigned.end()) {
            return EState::Unknown;
        }
        const char* value = std::getenv(name.c_str());
        return value == nullptr ? EState::Unset : *value == '\0' ? EState::Empty : EState::Full;
    }

    // Plain text, or a word of ${...} (inWord), from at to end. *filled: something is left of it
    // once expanded (only asked for words).
    int Text(size_t& at, size_t end, bool inWord, bool* filled)
    {
        bool doubleQuoted = false;
        while (at < end) {
            const char c = m_text[at];
            if (c == '\\') {
                if (filled != nullptr && at + 1 < end) {
                    *filled = true;
                }
                at += 2;
            } else if (c == '\'' && !inWord && !doubleQuoted) {
                const size_t close = m_text.find('\'', at + 1);
                if (close == std::string::npos || close >= end) {
                    return 0; // the C library refuses the open quote, expanding nothing in it
                }
                at = close + 1;
            } else if (c == '"') {
                doubleQuoted = !doubleQuoted;
                ++at;
            } else if (c == '`') {
                return WRDE_CMDSUB;
            } else if (c == '$') {
                bool piece = false;
                if (int r = Dollar(at, end, &piece); r != 0) {
                    return r;
                }
                if (filled != nullptr && piece) {
                    *filled = true;
                }
            } else {
                if (filled != nullptr && c != '\'' && !IsBlank(c)) {
                    *filled = true;
                }
                ++at;
            }
        }
        return 0;
    }

    // A '$' at at. *filled: its expansion is certainly not empty.
    int Dollar(size_t& at, size_t end, bool* filled)
    {
        if (m_nesting >= kMaxNesting) {
            return WRDE_SYNTAX;
        }
        ++m_nesting;
        const int r = DollarNested(at, end, filled);
        --m_nesting;
        return r;
    }

    int DollarNested(size_t& at, size_t end, bool* filled)
    {
        *filled = false;
        const char next = at + 1 < end ? m_text[at + 1] : '\0';
        if (next == '(') {
            if (at + 2 < end && m_text[at + 2] == '(') {
                return Arithmetic(at, at + 3, end, false, filled);
            }
            return WRDE_CMDSUB;
        }
        if (next == '[') {
            return Arithmetic(at, at + 2, end, true, filled);
        }
        if (next == '{') {
            return Parameter(at, end, filled);
        }
        if (IsNameStart(next)) {
            size_t stop = at + 1;
            while (stop < end && IsNameChar(m_text[stop])) {
                ++stop;
            }
            *filled = StateOf(m_text.substr(at + 1, stop - at - 1)) == EState::Full;
            at = stop;
            return 0;
        }
        if (IsDigit(next) || IsSpecialParameter(next)) {
            at += 2;
            return 0;
        }
        *filled = true; // a '$' that starts nothing stays as it is
        ++at;
        return 0;
    }

    // $((...)) or $[...] whose text starts at body. Its value is a number, but nothing in its
    // text is what the C library cannot take.
    int Arithmetic(size_t& at, size_t body, size_t end, bool bracket, bool* filled)
    {
        bool something = false;
        int depth = 0;
        size_t i = body;
        while (i < end) {
            const char c = m_text[i];
            if (c == '$') {
                bool piece = false;
                if (int r = Dollar(i, end, &piece); r != 0) {
                    return r;
                }
                something = something || piece;
                continue;
            }
            if (c == '`') {
                return WRDE_CMDSUB;
            }
            if (c == '\\') {
                something = true;
                i += 2;
                continue;
            }
            if (c == ')' && depth == 0) {
                if (bracket || i + 1 >= end || m_text[i + 1] != ')' || !something) {
                    return WRDE_SYNTAX;
                }
                at = i + 2;
                *filled = true;
                return 0;
            }
            if (c == ']' && bracket && depth == 0) {
                if (!something) {
                    return WRDE_SYNTAX;
                }
                at = i + 1;
                *filled = true;
                return 0;
            }
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            }
            something = true;
            ++i;
        }
        return WRDE_SYNTAX;
    }

    // ${...} at at.
    int Parameter(size_t& at, size_t end, bool* filled)
    {
        size_t i = at + 2;
        bool length = false;
        if (i + 1 < end && m_text[i] == '#' && m_text[i + 1] != '}') {
            length = true;
            ++i;
        }
        const size_t nameStart = i;
        if (i < end && IsNameStart(m_text[i])) {
            while (i < end && IsNameChar(m_text[i])) {
                ++i;
            }
        } else if (i < end && IsDigit(m_text[i])) {
            while (i < end && IsDigit(m_text[i])) {
                ++i;
            }
        } else if (i < end && IsSpecialParameter(m_text[i])) {
            ++i;
        }
        if (i == nameStart || i >= end) {
            return WRDE_SYNTAX;
        }
        const std::string name = m_text.substr(nameStart, i - nameStart);
        if (m_text[i] == '}') {
            at = i + 1;
            *filled = length || StateOf(name) == EState::Full;
            return 0;
        }
        bool colon = false;
        char op = m_text[i];
        if (op == ':') {
            colon = true;
            op = ++i < end ? m_text[i] : '\0';
        }
        if (op == '-' || op == '=' || op == '?' || op == '+') {
            ++i;
        } else if (!colon && (op == '#' || op == '%')) {
            if (++i < end && m_text[i] == op) {
                ++i;
            }
        } else {
            return WRDE_SYNTAX;
        }
        // The word runs to the matching brace, as the C library collects it.
        const size_t wordStart = i;
        int depth = 0;
        char quote = '\0';
        for (; i < end; ++i) {
            const char c = m_text[i];
            if (quote != '\0') {
                if (c == quote) {
                    quote = '\0';
                }
            } else if (c == '\\') {
                ++i;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}') {
                if (depth == 0) {
                    break;
                }
                --depth;
            }
        }
        if (i >= end) {
            return WRDE_SYNTAX;
        }
        const size_t wordEnd = i;
        bool wordFilled = false;
        size_t w = wordStart;
        if (int r = Text(w, wordEnd, true, &wordFilled); r != 0) {
            return r;
        }
        at = wordEnd + 1;
        // Read after the word, so that an assignment in the word counts as well.
        const EState state = StateOf(name);
        if (op == '=') {
            m_assigned.push_back(name);
        }
        const bool known = state != EState::Unknown;
        const bool passes = known && (state == EState::Full || (!colon && state == EState::Empty));
        if (op == '?' && !passes) {
            return WRDE_BADVAL;
        }
        if (length || op == '#' || op == '%' || !known) {
            *filled = false; // a pattern may take the whole value
        } else if (op == '+') {
            *filled = passes && wordFilled;
        } else {
            *filled = passes ? state == EState::Full : wordFilled;
        }
        return 0;
    }

    const std::string& m_text;
    std::vector<std::string> m_assigned;
    int m_nesting = 0;
};

// Puts back the variables that an expansion may have assigned in this process's environment.
class CEnvironmentKeeper {
public:
    explicit CEnvironmentKeeper(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            const char* value = std::getenv(name.c_str());
            m_saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~CEnvironmentKeeper()
    {
        for (const auto& [name, value] : m_saved) {
            const char* now = std::getenv(name.c_str());
            if (!value.has_value()) {
                if (now != nullptr) {
                    ::unsetenv(name.c_str());
                }
            } else if (now == nullptr || *value != now) {
                ::setenv(name.c_str(), value->c_str(), 1);
            }
        }
    }
    CEnvironmentKeeper(const CEnvironmentKeeper&) = delete;
    CEnvironmentKeeper& operator=(const CEnvironmentKeeper&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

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
    const std::string source(narrow.Get() != nullptr ? narrow.Get() : "", narrow.Length());
    // wordexp would read the text only up to the NUL and expand another text.
    if (source.find('\0') != std::string::npos) {
        rc = O_E_INVALID_PARAMETER;
        rc.AddInfo("the text holds a NUL character");
        return rc;
    }
    CWordexpCheck check(source);
    wordexp_t words{};
    int r = check.Run();
    if (r == 0) {
        // No expansion leaves a variable set in this process, which the programs that it
        // starts would inherit.
        CEnvironmentKeeper keeper(check.Assigned());
        r = ::wordexp(source.c_str(), &words, WRDE_NOCMD);
    }
    if (r != 0) {
        // WRDE_NOSPACE leaves the words made so far to the caller.
        if (words.we_wordv != nullptr) {
            ::wordfree(&words);
        }
        rc = O_E_FAILURE;
        rc.AddInfo("method wordexp failed, returned: %d", r);
        return rc;
    }
    if (words.we_wordc == 0 || words.we_wordv == nullptr || words.we_wordv[0] == nullptr) {
        *noWord = true;
    } else {
        CStrA first(words.we_wordv[0]);
        CStrW wide;
        rc = CStrConv::Utf8ToUtfW(first, wide);
        if (rc.Succeeded()) {
            text <<= wide;
        }
    }
    ::wordfree(&words);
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
    char* current = ::getcwd(nullptr, 0);
    if (current == nullptr) {
        rc.SetSysErr(errno);
        return rc;
    }
    CStrA narrow(current);
    std::free(current);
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
    if (!path.IsEmpty() && path.Get()[path.Length() - 1] != GetPathSeparator()) {
        path.Append(GetPathSeparator());
    }
    path.Append(part);
}

RetCodeFull CFsUtils::ExtractPath(const CStrW& path, CStrW& dir)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CFsUtils::ExtractPath", rc);
    if (path[path.Length() - 1] == GetPathSeparator()) {
        return rc;
    }
    long last = path.ReverseFind(GetPathSeparator(), static_cast<size_t>(-1));
    if (last >= 0) {
        dir = path.SubStrIdx(0, static_cast<size_t>(last));
    }
    return rc;
}

} // namespace opl::system::utils
