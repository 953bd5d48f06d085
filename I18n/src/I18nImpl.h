#pragma once

// The translation engine: one table of translated strings, filled from the language files and
// packed into one block, looked up by string id.

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "I18n/src/StringTable.h"
#include "opl/errinfo/RetCode.h"
#include "opl/system/ipc/Mutex.h"
#include "opl/types/Str.h"

namespace I18n {

class CI18nImpl
{
public:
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
    virtual ~CI18nImpl();
    CI18nImpl(const CI18nImpl&) = delete;
    CI18nImpl& operator=(const CI18nImpl&) = delete;

    // Fills the table from the four base files and their language variants. A failed load
    // leaves the table that was there before.
    virtual opl::RetCodeFull LoadLangFiles(const opl::CStrW& master, const opl::CStrW& platformMaster,
                                           const opl::CStrW& edition, const opl::CStrW& platformEdition,
                                           const opl::CStrW& language, bool failIfEditionNotPresent);
    virtual void Clear();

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

    // A copy of the string block, empty when there is none (for checks of its layout).
    std::vector<unsigned char> SnapshotGlobalMemory();

private:
    static void AddLinesToMap(const opl::CStrW& text, CLangStrings& strings);

    opl::CStrW m_editionPath;
    opl::CStrW m_masterPath;
    opl::CStrW m_language;
    // Guards the block, the lookup map and the three strings above.
    opl::CMutex m_mutex;
    std::unique_ptr<unsigned char[]> m_globalMemory;
    std::size_t m_globalMemorySize = 0;
    std::unordered_map<MD5Code, StringGlobalMemDescriptor, MD5Hasher> m_lookup;
};

} // namespace I18n
