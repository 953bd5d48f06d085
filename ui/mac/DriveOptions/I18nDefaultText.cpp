/*
 * Formats a wide text by stripping a leading "_id_" marker with StripStringId and then walking the
 * rest. Literal characters are copied, and for each % conversion KindOf maps the letter and its h,
 * l or I64 modifiers to an argument kind. AppendArgument then pulls one argument of that kind from
 * a copy of the va_list and appends its plain form. Flags, width and precision are skipped, not
 * applied, so "%5.2f" prints like %g. A letter KindOf does not list fails the whole call.
 */
#include "ui/mac/DriveOptions/I18nDefaultText.h"

#include <cwchar>
#include <string>

#include "opl/encode/StrConv.h"

namespace driveoptions {

namespace {

// The argument kinds of the library's format analysis.
enum EKind { None, WideChar, Char, Int, Short, Long, Int64, Double, Count, Pointer, Narrow, Wide };

// The kind a conversion letter gives with its modifiers; None for a letter outside the list.
EKind KindOf(wchar_t letter, bool h, bool l, bool int64)
{
    switch (letter) {
    case L'd':
    case L'i':
    case L'o':
    case L'u':
    case L'x':
    case L'X':
        // Modifier priority is l, then h, then I64: "%hld" reads a long, "%I64hd" a short.
        return l ? Long : h ? Short : int64 ? Int64 : Int;
    case L'c':
        return h ? WideChar : Char;
    case L'C':
        // Capital letters swap the default width: %C and %S are narrow only when l is given
        // without h.
        return h || !l ? WideChar : Char;
    case L's':
        return h ? Narrow : Wide;
    case L'S':
        return h ? Narrow : l ? Wide : Narrow;
    case L'e':
    case L'E':
    case L'f':
    case L'g':
    case L'G':
        return Double;
    case L'n':
        // %n produces no text; AppendArgument stores 0 through its pointer.
        return Count;
    case L'p':
        return Pointer;
    default:
        return None;
    }
}

bool IsFlagOrWidth(wchar_t c)
{
    // The '.' is included so precision digits are skipped along with width.
    return (c >= L'0' && c <= L'9') || c == L' ' || c == L'#' || c == L'+' || c == L'-' || c == L'.';
}

void AppendNarrow(const char* text, std::wstring& out)
{
    // A null narrow string prints "(null)", matching the wide case.
    if (text == nullptr) {
        out += L"(null)";
        return;
    }
    opl::CStrW wide;
    if (opl::CStrConv::Utf8ToUtfW(opl::CStrA(text), wide).Succeeded()) {
        out.append(wide.Get() != nullptr ? wide.Get() : L"", wide.Length());
        return;
    }
    // When UTF-8 conversion fails, each byte is widened to the code point of the same value, e.g.
    // byte 0xE9 becomes U+00E9.
    for (const char* at = text; *at != '\0'; ++at) {
        out += static_cast<wchar_t>(static_cast<unsigned char>(*at));
    }
}

// Takes one argument of kind from args and appends its plain form.
void AppendArgument(EKind kind, va_list& args, std::wstring& out)
{
    // 64 wide characters hold any %g or %p result.
    wchar_t buffer[64];
    switch (kind) {
    case WideChar:
        // Read as wint_t and int because varargs promote wchar_t, char and short arguments.
        out += static_cast<wchar_t>(va_arg(args, wint_t));
        break;
    case Char:
        out += static_cast<wchar_t>(static_cast<unsigned char>(va_arg(args, int)));
        break;
    case Int:
        out += std::to_wstring(va_arg(args, int));
        break;
    case Short:
        // Read as int per promotion, then narrowed back to short.
        out += std::to_wstring(static_cast<short>(va_arg(args, int)));
        break;
    case Long:
        out += std::to_wstring(va_arg(args, long));
        break;
    case Int64:
        out += std::to_wstring(va_arg(args, long long));
        break;
    case Double:
        // %g keeps six significant digits: 3.14159265 prints as 3.14159, 1e20 as 1e+20.
        std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"%g", va_arg(args, double));
        out += buffer;
        break;
    case Count:
        if (int* count = va_arg(args, int*); count != nullptr) {
            *count = 0;
        }
        break;
    case Pointer:
        std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"%p", va_arg(args, void*));
        out += buffer;
        break;
    case Narrow:
        AppendNarrow(va_arg(args, const char*), out);
        break;
    case Wide: {
        const wchar_t* text = va_arg(args, const wchar_t*);
        out += text != nullptr ? text : L"(null)";
        break;
    }
    case None:
        break;
    }
}

} // namespace

opl::CStrW StripStringId(const wchar_t* text)
{
    const std::wstring source = text != nullptr ? text : L"";
    // "_abc_Hello" becomes "Hello"; "_abc" without a second underscore, or "_" alone, is returned
    // unchanged.
    if (source.size() > 1 && source[0] == L'_') {
        const size_t postfix = source.find(L'_', 1);
        if (postfix != std::wstring::npos) {
            return opl::CStrW(source.c_str() + postfix + 1);
        }
    }
    return opl::CStrW(source.c_str());
}

opl::RetCodeFull FormatDefaultText(const wchar_t* source, va_list args, opl::CStrW& out)
{
    opl::RetCodeFull rc;
    opl::CErrorPolicyStackFuncNamesOnly frame("FormatDefaultText", rc);
    const opl::CStrW text = StripStringId(source);
    const wchar_t* at = text.Get() != nullptr ? text.Get() : L"";
    va_list list;
    // Works on a copy so the caller's args keep their position; every exit path ends the copy.
    va_copy(list, args);
    std::wstring result;
    while (*at != L'\0') {
        if (*at != L'%') {
            result += *at++;
            continue;
        }
        // "%%" emits one '%' and consumes no argument.
        if (at[1] == L'%') {
            result += L'%';
            at += 2;
            continue;
        }
        bool h = false;
        bool l = false;
        bool int64 = false;
        const wchar_t* letter = at + 1;
        for (;; ++letter) {
            if (*letter == L'h') {
                h = true;
            } else if (*letter == L'l') {
                l = true;
            } else if (*letter == L'I' && letter[1] == L'6' && letter[2] == L'4') {
                int64 = true;
                letter += 2;
            } else if (!IsFlagOrWidth(*letter)) {
                break;
            }
        }
        // E.g. "50%" or a trailing "%5" is appended as literal text.
        if (*letter == L'\0') {
            result.append(at); // a "%" that ends the text starts no conversion
            break;
        }
        const EKind kind = KindOf(*letter, h, l, int64);
        if (kind == None) {
            va_end(list);
            // Fails before out is written, so the caller's out keeps its old value.
            return rc.Set(O_E_INVALID_PARAMETER).AddInfo("Unsupported format");
        }
        AppendArgument(kind, list, result);
        at = letter + 1;
    }
    va_end(list);
    // out is replaced only after the whole text was formatted.
    out = opl::CStrW(result.c_str());
    return rc;
}

} // namespace driveoptions
