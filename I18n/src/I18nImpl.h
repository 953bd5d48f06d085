#pragma once

// The translation engine: one table of translated strings, filled from the language files and
// packed into one block, looked up by string id; translation of texts that carry their id, and
// printf-style formatting whose translations place the arguments with numbered markers.

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "I18n/src/I18n.h"
#include "I18n/src/StringTable.h"
#include "I18n/src/linux/I18nMacImpl.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/types/Str.h"

namespace I18n {

// The kind of one printf-style argument; its canonical conversion is s_awsFormatTypes[kind].
enum _tagEFmtType : int {
    FmtTypeNone = 0,
    FmtTypeWideChar = 1, // %C
    FmtTypeChar = 2,     // %c, passed as int
    FmtTypeInt = 3,      // %d
    FmtTypeShort = 4,    // %hd, passed as int
    FmtTypeLong = 5,     // %ld
    FmtTypeInt64 = 6,    // %lld (written %I64d in the source texts)
    FmtTypeDouble = 7,   // %g
    FmtTypeCount = 8,    // %n: receives 0
    FmtTypePointer = 9,  // %p
    FmtTypeStrA = 10,    // %s, narrow (UTF-8)
    FmtTypeStrS = 11,    // %S, wide
    FmtTypeStrLS = 12,   // %ls, wide
    FmtTypeStrHS = 13,   // %hs, narrow (UTF-8)
    FmtTypeLast = 14,
};

// One argument of a format: its kind and the argument list positioned at it.
struct ArgumentDescriptionListRec {
    _tagEFmtType type;
    va_list args;
};

class CI18nImpl : public CI18nMacImpl {
public:
    using CI18nMacImpl::LoadLangFiles;
    using CI18nMacImpl::Print;
    using CI18nMacImpl::Print2;
    using CI18nMacImpl::Translate;

    static const wchar_t* const s_awsFormatTypes[FmtTypeLast + 1];
    // An argument's text may grow to this many characters.
    static constexpr std::size_t kMaxArgumentChars = std::size_t{1} << 20;

    // Markers of source texts and translations; their lengths are taken once at load.
    static const wchar_t* const kStrIdPrefix;
    static const wchar_t* const kStrIdPostfix;
    static const wchar_t* const kArgumentIdPrefix;
    static const wchar_t* const kArgumentIdPostfix;
    static const std::size_t kStrIdPrefixLen;
    static const std::size_t kStrIdPostfixLen;
    static const std::size_t kArgumentIdPrefixLen;
    static const std::size_t kArgumentIdPosfixLen;

    // Of a longer file only this many bytes are read.
    static constexpr std::size_t kMaxLangFileBytes = 0xFFFFFF;

    CI18nImpl();
    ~CI18nImpl() override;
    CI18nImpl(const CI18nImpl&) = delete;
    CI18nImpl& operator=(const CI18nImpl&) = delete;

    void AttachFilter(FI18NFilter* filter) override;
    // Fills the table from the four base files and their language variants. A failed load
    // leaves the table that was there before.
    opl::RetCodeFull LoadLangFiles(const opl::CStrW& master, const opl::CStrW& platformMaster,
                                   const opl::CStrW& edition, const opl::CStrW& platformEdition,
                                   const opl::CStrW& language, bool failIfEditionNotPresent) override;
    opl::RetCodeFull Print(opl::CStrW& out, const wchar_t* format, ...) override;
    opl::RetCodeFull Print2(opl::CStrW& out, const wchar_t* format, va_list args) override;
    opl::RetCodeFull Translate(opl::CStrW& text, tagTranslateAction action) override;
    void Clear() override;

    opl::RetCodeFull GetString(const opl::CStrW& id, opl::CStrW& out);

    static opl::RetCodeFull LoadResFile(const opl::CStrW& path, const opl::CStrW& language, CLangStrings& strings);
    static opl::RetCodeFull LoadLangFileToMap(const opl::CStrW& path, CLangStrings& strings);
    // '/r/strings.properties' with 'de' becomes '/r/strings_de.properties'.
    static void CompoundLangFileName(opl::CStrW& fileName, const opl::CStrW& language);
    // Strict UTF-8 to wide characters, with the \uXXXX escapes decoded.
    static opl::RetCodeFull ConvertToUTF16(const opl::CStrA& text, opl::CStrW& out);
    // The entries of a file's bytes: decoding, escapes, lines, keys and values.
    static opl::RetCodeFull AddLangText(const opl::CStrA& bytes, CLangStrings& strings);
    static std::size_t ComputeGlobalMemorySize(const CLangStrings& strings);
    opl::RetCodeFull AddStringsToGlobalMemory(const CLangStrings& strings);

    // Records every conversion of the format with its argument; a conversion outside the
    // table fails, so no argument is ever taken by a guessed type.
    static opl::RetCodeFull AnalyzeFormatString(const opl::CStrW& format,
                                                std::vector<ArgumentDescriptionListRec>& records, va_list args);
    // One character inside a conversion; false for one that no conversion may hold.
    static bool ParseCharacter(const wchar_t* c, bool& inConversion, bool& h, bool& l, bool& int64, _tagEFmtType& kind);
    static opl::RetCodeFull MoveToNextArg(va_list* list, _tagEFmtType kind);
    static const wchar_t* GetArgStrByType(_tagEFmtType kind);
    // A translation: each {n} below the number of records becomes argument n as formatted.
    static opl::RetCodeFull FinalPrint(opl::CStrW& out, const opl::CStrW& translated,
                                       std::vector<ArgumentDescriptionListRec>& records);
    // A default text: the k-th conversion becomes argument k, "%%" becomes "%".
    static opl::RetCodeFull PrintDefaultText(opl::CStrW& out, const opl::CStrW& text,
                                             std::vector<ArgumentDescriptionListRec>& records);
    static opl::RetCodeFull FormatArgument(ArgumentDescriptionListRec& record, opl::CStrW& text);

    // A copy of the string block, empty when there is none (for checks of its layout).
    std::vector<unsigned char> SnapshotGlobalMemory();

private:
    enum class ELookup { Found, NotFound, NoTable };
    // The lookup of GetString without building error information (a miss is common).
    ELookup FindString(const wchar_t* id, std::size_t length, opl::CStrW& out);
    // Translate, telling whether the text came from the language files.
    opl::RetCodeFull TranslateText(opl::CStrW& text, tagTranslateAction action, bool* fromFiles);
    static void AddLinesToMap(const opl::CStrW& text, CLangStrings& strings);

    opl::CStrW m_editionPath;
    opl::CStrW m_masterPath;
    opl::CStrW m_language;
    // Guards the block, the lookup map and the three strings above.
    opl::CMutex m_mutex;
    std::unique_ptr<unsigned char[]> m_globalMemory;
    std::size_t m_globalMemorySize = 0;
    std::unordered_map<MD5Code, StringGlobalMemDescriptor, MD5Hasher> m_lookup;
    FI18NFilter* m_filter = nullptr;
};

} // namespace I18n
