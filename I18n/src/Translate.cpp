// Translation of texts that carry their string id, and formatting with arguments that the
// translations place with numbered markers.
#include <cwchar>

#include "I18n/src/I18nImpl.h"
#include "opl/encode/ConvNum.h"
#include "opl/encode/StrConv.h"

namespace I18n {

using opl::CErrorPolicyStackFuncNamesOnly;
using opl::CStrW;
using opl::RetCodeFull;

// Translates texts that carry a string id, and formats them with printf-style arguments that a
// translation may reorder through numbered markers. Print and Print2 first analyse the
// untranslated format, storing for each conversion its type and a va_list positioned at its
// argument. They then translate the text through TranslateText. Finally they either fill the
// numbered markers of a translation from the files (FinalPrint) or walk the default text's own
// conversions in order (PrintDefaultText). Both paths render each argument through FormatArgument.
// An optional owned filter sees every text before translation and id-carrying texts after it.
const wchar_t* const CI18nImpl::s_awsFormatTypes[FmtTypeLast + 1] = {
    L"", L"%C", L"%c", L"%d", L"%hd", L"%ld", L"%lld", L"%g", L"%n", L"%p", L"%s", L"%S", L"%ls", L"%hs", L"",
};

namespace {

// The va_list copies of the records end with the call that made them.
struct CRecordsEnd {
    // Every record in it holds a va_copy that needs its va_end; the destructor runs on a normal
    // return and when an exception leaves Print2 alike.
    std::vector<ArgumentDescriptionListRec>& records;
    ~CRecordsEnd()
    {
        for (ArgumentDescriptionListRec& record : records)
            va_end(record.args);
    }
};

// Counts occurrences of c up to the terminating zero. Every conversion needs one percent sign, so
// Print2 uses the count as an upper bound on the records.
std::size_t CountOf(const wchar_t* text, wchar_t c)
{
    std::size_t count = 0;
    for (; *text != 0; ++text)
        count += *text == c ? 1 : 0;
    return count;
}

RetCodeFull TooLong(std::size_t limit)
{
    RetCodeFull rc(O_E_CONVERSION_FAILED);
    rc.AddInfo("An argument's text is longer than %zu characters", limit);
    return rc;
}

// A null pointer prints as "(null)". Otherwise wcsnlen scans at most one character past the cap,
// so an overlong argument is refused without reading all of it.
RetCodeFull WideArgument(const wchar_t* value, CStrW& text)
{
    if (value == nullptr) {
        text = L"(null)";
        return RetCodeFull();
    }
    const std::size_t length = ::wcsnlen(value, CI18nImpl::kMaxArgumentChars + 1);
    if (length > CI18nImpl::kMaxArgumentChars)
        return TooLong(CI18nImpl::kMaxArgumentChars);
    text.Set(value, length);
    return RetCodeFull();
}

// Narrow strings are UTF-8, whatever the process's locale.
RetCodeFull NarrowArgument(const char* value, CStrW& text)
{
    if (value == nullptr) {
        text = L"(null)";
        return RetCodeFull();
    }
    // UTF-8 takes at most four bytes per character, so a string over the cap still yields more
    // than kMaxArgumentChars characters from its first 4*kMaxArgumentChars+1 bytes and fails the
    // length check below. A character cut at that byte limit may instead fail the conversion.
    const std::size_t length = ::strnlen(value, 4 * CI18nImpl::kMaxArgumentChars + 1);
    RetCodeFull rc = opl::CStrConv::Utf8ToUtfW(opl::CStrA(value, length), text);
    if (rc.Succeeded() && text.Length() > CI18nImpl::kMaxArgumentChars)
        rc = TooLong(CI18nImpl::kMaxArgumentChars);
    return rc;
}

} // namespace

// Takes ownership of the filter and deletes the previous one. Attaching the current filter again
// returns early, so it is not deleted while still attached; nullptr just drops the current one.
void CI18nImpl::AttachFilter(FI18NFilter* filter)
{
    if (filter == m_filter)
        return;
    delete m_filter;
    m_filter = filter;
}

// Public entry: an exception thrown by the translation becomes the returned code through the catch
// macro.
RetCodeFull CI18nImpl::Translate(CStrW& text, tagTranslateAction action)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CI18nImpl::Translate", rc);
    try {
        rc = TranslateText(text, action, nullptr);
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

// A text made of the prefix, the id, the postfix and a default text is reduced as action asks; for
// the probe's "_btnClose_Close", the id is "btnClose" and the default text "Close". Text without
// the prefix comes back as is, except that asking for the id empties it. Text with the prefix but
// no postfix after it is left whole. fromFiles is set only when the files supplied the
// translation, and is never cleared here.
RetCodeFull CI18nImpl::TranslateText(CStrW& text, tagTranslateAction action, bool* fromFiles)
{
    RetCodeFull rc;
    // The filter sees every text, with or without an id, but PostTranslate below is reached only
    // by texts that start with the prefix.
    if (m_filter != nullptr)
        m_filter->PreTranslate(text);
    if (text.Length() < kStrIdPrefixLen || std::wcsncmp(text.Get(), kStrIdPrefix, kStrIdPrefixLen) != 0) {
        if (action == TranslateActionId)
            text.Empty();
        return rc;
    }
    // A text that is only the prefix has no postfix to find. The search starts after the prefix,
    // so a postfix cannot match inside it.
    const long postfix = text.Length() == kStrIdPrefixLen ? -1 : text.Find(kStrIdPostfix, kStrIdPrefixLen);
    if (postfix >= 0) {
        const std::size_t idEnd = static_cast<std::size_t>(postfix);
        const std::size_t textStart = idEnd + kStrIdPostfixLen;
        switch (action) {
        case TranslateActionId:
            text = text.SubStrIdx(kStrIdPrefixLen, idEnd);
            break;
        case TranslateActionDefaultText:
            text.RemoveIdx(0, textStart);
            break;
        case TranslateActionTranslate:
            // A translation takes the text's own buffer; without one the default text stays.
            if (FindString(text.Get() + kStrIdPrefixLen, idEnd - kStrIdPrefixLen, text) == ELookup::Found) {
                if (fromFiles != nullptr)
                    *fromFiles = true;
            } else {
                text.RemoveIdx(0, textStart);
            }
            break;
        default:
            break;
        }
    }
    if (rc.Succeeded() && m_filter != nullptr)
        m_filter->PostTranslate(text);
    return rc;
}

// Variadic face of Print2. The list is ended here once Print2 returns, because the analysis below
// only takes copies of it.
RetCodeFull CI18nImpl::Print(CStrW& out, const wchar_t* format, ...)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_(
        "CI18nImpl::Print [opl::RetCode(CI18nImpl::*PFN)(opl::CStrW&, const wchar_t*, ...)]", rc);
    va_list args;
    va_start(args, format);
    rc = Print2(out, format, args);
    va_end(args);
    return rc;
}

RetCodeFull CI18nImpl::Print2(CStrW& out, const wchar_t* format, va_list args)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_(
        "CI18nImpl::Print2 [opl::RetCode(CI18nImpl::*PFN)(opl::CStrW&, const wchar_t*, va_list)]", rc);
    // A null format is refused before any copy of the list is made.
    if (format == nullptr) {
        rc.Set(O_E_INVALID_PARAMETER).AddInfo("input format argument is NULL");
        return rc;
    }
    try {
        CStrW text(format);
        std::vector<ArgumentDescriptionListRec> records;
        // Room for every possible conversion up front: the records' argument lists are never moved.
        const std::size_t percents = CountOf(format, L'%');
        // At least ten slots, even for short formats. The count includes "%%", so it may exceed
        // the number of conversions but never falls short of it.
        records.reserve(percents > 10 ? percents : 10);
        // Declared after the vector, so it is destroyed first and ends every stored copy before
        // the vector frees the records.
        CRecordsEnd end{records};
        // The untranslated format is analysed, so the records follow the order of its conversions;
        // a translation refers to them by that index.
        rc = AnalyzeFormatString(text, records, args);
        bool fromFiles = false;
        if (rc.Succeeded())
            rc = TranslateText(text, TranslateActionTranslate, &fromFiles);
        if (rc.Succeeded())
            rc = fromFiles ? FinalPrint(out, text, records) : PrintDefaultText(out, text, records);
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

// Walks the format once. Each completed conversion gets a va_list copy positioned at its argument,
// and then next is advanced past that argument by its promoted type. A record is stored only after
// the advance succeeds, so each stored record owns a live copy. The walk stops at the first
// unsupported character or type, and a conversion still open at the end also fails. Records stored
// before a failure stay for the caller's CRecordsEnd to end.
RetCodeFull CI18nImpl::AnalyzeFormatString(const CStrW& format, std::vector<ArgumentDescriptionListRec>& records,
                                           va_list args)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CI18nImpl::AnalyzeFormatString", rc);
    bool inConversion = false, h = false, l = false, int64 = false;
    _tagEFmtType kind = FmtTypeNone;
    va_list next;
    va_copy(next, args);
    const wchar_t* s = format.Get();
    const std::size_t n = format.Length();
    for (std::size_t i = 0; i < n && s[i] != 0 && rc.Succeeded(); ++i) {
        if (!inConversion) {
            if (s[i] == L'%') {
                if (s[i + 1] == L'%') {
                    ++i; // a literal percent sign
                    continue;
                }
                inConversion = true;
                h = l = int64 = false;
                kind = FmtTypeNone;
            }
            continue;
        }
        // Flags, width, precision and length letters return true without a kind; only the
        // conversion letter sets kind and closes the conversion.
        if (!ParseCharacter(s + i, inConversion, h, l, int64, kind)) {
            rc.Set(O_E_INVALID_PARAMETER).AddInfo("Unsupported format");
            break;
        }
        if (kind != FmtTypeNone) {
            ArgumentDescriptionListRec record;
            record.type = kind;
            // The copy is taken before MoveToNextArg, so it still points at this conversion's
            // argument.
            va_copy(record.args, next);
            rc = MoveToNextArg(&next, kind);
            if (rc.Failed()) {
                va_end(record.args);
                break;
            }
            records.push_back(record);
            inConversion = false;
            kind = FmtTypeNone;
        }
    }
    if (rc.Succeeded() && inConversion)
        rc.Set(O_E_INVALID_PARAMETER).AddInfo("Unsupported format");
    va_end(next);
    return rc;
}

// Parses one character inside a conversion, collecting length modifiers in h, l and int64 and
// setting kind on the conversion letter; any other character clears inConversion and returns
// false. For "%I64d", 'I' followed by "64" sets int64, the '6' and '4' then pass as width digits,
// and 'd' yields FmtTypeInt64. When several modifiers are given, l wins over h, and h wins over
// I64.
bool CI18nImpl::ParseCharacter(const wchar_t* c, bool& inConversion, bool& h, bool& l, bool& int64, _tagEFmtType& kind)
{
    switch (*c) {
    case L'h':
        h = true;
        return true;
    case L'l':
        l = true;
        return true;
    case L'I':
        if (c[1] == L'6' && c[2] == L'4') {
            int64 = true;
            return true;
        }
        break;
    case L'd':
    case L'i':
    case L'o':
    case L'u':
    case L'x':
    case L'X':
        kind = l ? FmtTypeLong : h ? FmtTypeShort : int64 ? FmtTypeInt64 : FmtTypeInt;
        return true;
    case L'c':
        kind = h ? FmtTypeWideChar : FmtTypeChar;
        return true;
    case L'C':
        // %C is wide unless only l is given, while %c is narrow unless h is given. For strings, h
        // always means narrow and l always means wide; with neither, %s is wide and %S is narrow.
        kind = h || !l ? FmtTypeWideChar : FmtTypeChar;
        return true;
    case L's':
        kind = h ? FmtTypeStrHS : l ? FmtTypeStrLS : FmtTypeStrS;
        return true;
    case L'S':
        kind = h ? FmtTypeStrHS : l ? FmtTypeStrLS : FmtTypeStrA;
        return true;
    case L'e':
    case L'E':
    case L'f':
    case L'g':
    case L'G':
        kind = FmtTypeDouble;
        return true;
    case L'n':
        kind = FmtTypeCount;
        return true;
    case L'p':
        kind = FmtTypePointer;
        return true;
    case L'0':
    case L'1':
    case L'2':
    case L'3':
    case L'4':
    case L'5':
    case L'6':
    case L'7':
    case L'8':
    case L'9':
    case L' ':
    case L'#':
    case L'+':
    case L'-':
    case L'.':
        return true;
    default:
        break;
    }
    inConversion = false;
    return false;
}

// Advances list past one argument, reading the type the value was promoted to. Char and short
// arrive as int, a wide character as wint_t and floating values as double, and every pointer kind
// is read as void*. A kind without a case fails with O_E_NOT_FOUND.
RetCodeFull CI18nImpl::MoveToNextArg(va_list* list, _tagEFmtType kind)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CI18nImpl::MoveToNextArg", rc);
    switch (kind) {
    case FmtTypeWideChar:
        (void)va_arg(*list, wint_t);
        break;
    case FmtTypeChar:
    case FmtTypeInt:
    case FmtTypeShort:
        (void)va_arg(*list, int);
        break;
    case FmtTypeLong:
        (void)va_arg(*list, long);
        break;
    case FmtTypeInt64:
        (void)va_arg(*list, long long);
        break;
    case FmtTypeDouble:
        (void)va_arg(*list, double);
        break;
    case FmtTypeCount:
    case FmtTypePointer:
    case FmtTypeStrA:
    case FmtTypeStrS:
    case FmtTypeStrLS:
    case FmtTypeStrHS:
        (void)va_arg(*list, void*);
        break;
    default:
        rc.Set(O_E_NOT_FOUND).AddInfo("Unsupported type");
        break;
    }
    return rc;
}

const wchar_t* CI18nImpl::GetArgStrByType(_tagEFmtType kind)
{
    // A kind outside the table's range maps to the last entry instead of indexing past the array.
    return s_awsFormatTypes[kind >= FmtTypeNone && kind <= FmtTypeLast ? kind : FmtTypeLast];
}

// Renders one record into text from a fresh copy of record.args, so the same record can be
// formatted any number of times, as a translation that repeats a marker needs. Width, precision
// and flags of the original conversion are not passed on; numbers use the single conversion from
// s_awsFormatTypes. A zero wide character gives empty text, %n stores 0 through a non-null target,
// and strings go through the length-capped helpers.
RetCodeFull CI18nImpl::FormatArgument(ArgumentDescriptionListRec& record, CStrW& text)
{
    RetCodeFull rc;
    va_list args;
    va_copy(args, record.args);
    text.Empty();
    bool formatted = true;
    switch (record.type) {
    case FmtTypeWideChar: {
        const wint_t c = va_arg(args, wint_t);
        if (c != 0)
            text.Append(static_cast<wchar_t>(c));
        break;
    }
    case FmtTypeChar:
    case FmtTypeInt:
    case FmtTypeShort:
        formatted = text.Format(GetArgStrByType(record.type), va_arg(args, int));
        break;
    case FmtTypeLong:
        formatted = text.Format(GetArgStrByType(record.type), va_arg(args, long));
        break;
    case FmtTypeInt64:
        formatted = text.Format(GetArgStrByType(record.type), va_arg(args, long long));
        break;
    case FmtTypeDouble:
        formatted = text.Format(GetArgStrByType(record.type), va_arg(args, double));
        break;
    case FmtTypeCount:
        if (int* count = va_arg(args, int*))
            *count = 0;
        break;
    case FmtTypePointer:
        formatted = text.Format(GetArgStrByType(record.type), va_arg(args, void*));
        break;
    case FmtTypeStrA:
    case FmtTypeStrHS:
        rc = NarrowArgument(va_arg(args, const char*), text);
        break;
    case FmtTypeStrS:
    case FmtTypeStrLS:
        rc = WideArgument(va_arg(args, const wchar_t*), text);
        break;
    default:
        break;
    }
    va_end(args);
    if (!formatted)
        rc.Set(O_E_CONVERSION_FAILED).AddInfoW(L"Cannot format an argument with %ls", GetArgStrByType(record.type));
    return rc;
}

// Copies translated to out, replacing each marker whose content parses as a base-10 number below
// records.size() with that record's text; other markers stay as written. With one record from
// "%ls" and "jo", "Gesperrt von {0}" becomes "Gesperrt von jo". Only the first character of the
// prefix and postfix is searched for. out is assigned only when every argument formats.
RetCodeFull CI18nImpl::FinalPrint(CStrW& out, const CStrW& translated, std::vector<ArgumentDescriptionListRec>& records)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CI18nImpl::FinalPrint", rc);
    const wchar_t* s = translated.Get();
    const std::size_t n = translated.Length();
    CStrW result;
    CStrW argument;
    std::size_t copied = 0;
    for (std::size_t p = 0; p < n;) {
        std::size_t open = p;
        // When no opener remains, open reaches n, close starts there too, and the loop ends.
        while (open < n && s[open] != kArgumentIdPrefix[0])
            ++open;
        std::size_t close = open;
        while (close < n && s[close] != kArgumentIdPostfix[0])
            ++close;
        if (close >= n)
            break;
        unsigned int number = 0;
        const CStrW content = translated.SubStrIdx(open + kArgumentIdPrefixLen, close);
        const bool isNumber =
            opl::CConvNumT<CStrW, unsigned int>::_Str2Num(content, nullptr, &number, 10, true).Succeeded();
        if (!isNumber || number >= records.size()) {
            p = close; // the marker stays as written
            continue;
        }
        rc = FormatArgument(records[number], argument);
        if (rc.Failed())
            return rc;
        result.Append(s + copied, open - copied);
        result.Append(argument);
        // copied marks the first character not yet in result. Text between markers is appended
        // just before each replacement, and the rest once after the loop.
        copied = close + kArgumentIdPosfixLen;
        p = copied;
    }
    result.Append(s + copied, n - copied);
    out <<= result;
    return rc;
}

// Used when no translation came from the files: copies text and replaces its printf conversions,
// in order, with the analysed records, while "%%" becomes one '%'. A conversion that does not
// parse, or one beyond the last record, is copied as written. As with FinalPrint, out is left
// unassigned when an argument fails to format.
RetCodeFull CI18nImpl::PrintDefaultText(CStrW& out, const CStrW& text, std::vector<ArgumentDescriptionListRec>& records)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CI18nImpl::PrintDefaultText", rc);
    const wchar_t* s = text.Get();
    const std::size_t n = text.Length();
    CStrW result;
    CStrW argument;
    std::size_t next = 0;
    for (std::size_t i = 0; i < n;) {
        if (s[i] != L'%') {
            std::size_t run = i;
            while (run < n && s[run] != L'%')
                ++run;
            result.Append(s + i, run - i);
            i = run;
            continue;
        }
        if (i + 1 < n && s[i + 1] == L'%') {
            result.Append(L'%');
            i += 2;
            continue;
        }
        bool inConversion = true, h = false, l = false, int64 = false;
        _tagEFmtType kind = FmtTypeNone;
        std::size_t end = i + 1;
        // For "%ls", 'l' is accepted, 's' sets the kind, and end lands just past it. A character
        // ParseCharacter rejects stops the loop and is then copied with the run that follows.
        while (end < n && kind == FmtTypeNone && ParseCharacter(s + end, inConversion, h, l, int64, kind))
            ++end;
        if (kind == FmtTypeNone || next >= records.size()) {
            // Not a conversion of the analysed format: it stays as written.
            result.Append(s + i, end - i);
            i = end;
            continue;
        }
        rc = FormatArgument(records[next++], argument);
        if (rc.Failed())
            return rc;
        result.Append(argument);
        i = end;
    }
    out <<= result;
    return rc;
}

} // namespace I18n
