#pragma once
// The string type of the system: a counted, always terminated text held in a blob.
// CStrW holds wide text (4-byte wchar_t), CStrA narrow text (UTF-8 by convention); the
// NoThrow pair over the non-throwing allocator serves error information.

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <type_traits>

#include "opl/system/alloc/Allocators.h"
#include "opl/types/Blob.h"
#include "opl/types/StrApi.h"

namespace opl {

// Throws opl::RetCodeFull 0x1009 with the info line "in CStr::operator[]".
[[noreturn]] void ThrowStrIndexOutOfRange();

// Formatting gives up when the formatter fails without saying how much room it needs and the
// room would grow beyond this many characters.
inline constexpr size_t kStrFormatMaxUnknownRoom = 16u * 1024u * 1024u;

// Operations that need memory throw std::bad_alloc over a throwing allocator and leave the
// string as it was; over the non-throwing one they return false (or 0) and change nothing.
// Index results of -1 mean "not found".
template <class Api, class Alloc>
class CStrT {
public:
    using CharType = typename Api::CharType;
    using BlobType = CBlobT<CharType, Alloc>;
    using CaseInsensitiveType = CStrT<typename CaseInsensitiveApiOf<CharType>::Type, Alloc>;

    // Holds a string's buffer while it moves from one string to another.
    class CTmp {
    public:
        CTmp(CTmp&& other) noexcept { m_blob.Attach(other.m_blob); }
        CTmp(const CTmp&) = delete;
        CTmp& operator=(const CTmp&) = delete;
        BlobType& Detach() noexcept { return m_blob; }

    private:
        friend class CStrT;
        CTmp() noexcept = default;
        BlobType m_blob;
    };

    CStrT() noexcept = default;
    CStrT(const CharType* text) { Set(text); }
    CStrT(const CharType* text, size_t n) { Set(text, n); }
    CStrT(const CStrT& other) { Set(other); }
    CStrT(CStrT&& other) noexcept { m_blob.Attach(other.m_blob); }
    CStrT(CTmp&& tmp) noexcept { m_blob.Attach(tmp.m_blob); }

    CStrT& operator=(const CharType* text)
    {
        Set(text);
        return *this;
    }
    CStrT& operator=(const CStrT& other)
    {
        Set(other);
        return *this;
    }
    CStrT& operator=(CStrT&& other) noexcept
    {
        m_blob.Attach(other.m_blob);
        return *this;
    }
    CStrT& operator=(CTmp&& tmp) noexcept
    {
        Set(tmp);
        return *this;
    }

    // The own text, or null, changes nothing.
    bool Set(const CharType* text)
    {
        if (text == nullptr || text == Get()) {
            return true;
        }
        return m_blob.Set(text, Api::StrLen(text)) != nullptr;
    }
    bool Set(const CharType* text, size_t n)
    {
        if (text == nullptr) {
            return true;
        }
        return m_blob.Set(text, n) != nullptr;
    }
    bool Set(const CStrT& other)
    {
        if (&other == this) {
            return true;
        }
        return m_blob.Set(other.Get(), other.Length()) != nullptr;
    }
    void Set(CTmp& tmp) noexcept { m_blob.Attach(tmp.m_blob); }
    void Set(CTmp&& tmp) noexcept { m_blob.Attach(tmp.m_blob); }

    CTmp Tmp() noexcept
    {
        CTmp tmp;
        tmp.m_blob.Attach(m_blob);
        return tmp;
    }

    // Moves: takes over the source's buffer and leaves the source empty, although it is passed
    // as a constant. Moving a string onto itself leaves it as it was.
    CStrT& operator<<=(const CStrT& source) noexcept
    {
        m_blob.Attach(source.m_blob);
        return *this;
    }

    const CharType* Get() const noexcept { return m_blob.Data(); }
    CharType* Get() noexcept { return m_blob.Data(); }
    size_t Length() const noexcept { return m_blob.DataSize(); }
    bool IsEmpty() const noexcept { return Length() == 0; }
    size_t Capacity() const noexcept { return m_blob.Capacity(); }

    CharType& operator[](size_t index)
    {
        if (index >= Length()) {
            ThrowStrIndexOutOfRange();
        }
        return Get()[index];
    }
    const CharType& operator[](size_t index) const
    {
        if (index >= Length()) {
            ThrowStrIndexOutOfRange();
        }
        return Get()[index];
    }

    BlobType& GetBlob() noexcept { return m_blob; }
    const BlobType& GetBlob() const noexcept { return m_blob; }

    bool Resize(size_t n) { return m_blob.ResizeData(n) != nullptr; }
    void Empty() noexcept { m_blob.GrowData(-static_cast<long>(Length())); }
    void Free() noexcept { m_blob.Free(); }
    bool EnsureCapacity(size_t n) { return m_blob.EnsureCapacity(n) != nullptr; }
    bool SetCapacity(size_t n) { return m_blob.SetCapacity(n) != nullptr; }
    bool EnsureFreeSpc(size_t n) { return m_blob.EnsureFreeSpc(n) != nullptr; }
    bool GrowString(long delta) { return m_blob.GrowData(delta) != nullptr; }

    // Cuts the length at the first zero character inside the capacity (after a system call
    // wrote into the buffer); false and no change when there is none.
    bool ResizeToFirstNullChar() noexcept
    {
        const CharType* text = Get();
        size_t capacity = Capacity();
        for (size_t at = 0; at < capacity; ++at) {
            if (text[at] == CharType(0)) {
                m_blob.ResizeData(at); // inside the capacity: allocates nothing
                return true;
            }
        }
        return false;
    }

    // The same object seen as the case-insensitive string of the same characters.
    CaseInsensitiveType& CaseInsensitive() noexcept { return reinterpret_cast<CaseInsensitiveType&>(*this); }
    const CaseInsensitiveType& CaseInsensitive() const noexcept
    {
        return reinterpret_cast<const CaseInsensitiveType&>(*this);
    }

    // Null, and the own text, append nothing.
    bool Append(const CharType* text)
    {
        if (text == nullptr || text == Get()) {
            return true;
        }
        return m_blob.Append(text, Api::StrLen(text)) != nullptr;
    }
    bool Append(const CharType* text, size_t n)
    {
        if (text == nullptr || text == Get()) {
            return true;
        }
        return m_blob.Append(text, n) != nullptr;
    }
    // Appending a string to itself doubles it.
    bool Append(const CStrT& other) { return m_blob.Append(other.Get(), other.Length()) != nullptr; }
    bool Append(CharType ch) { return m_blob.Append(ch) != nullptr; }

    size_t Insert(size_t pos, CharType ch) { return Insert(pos, &ch, 1); }
    size_t Insert(size_t pos, const CharType* text, size_t n)
    {
        if (text == nullptr || pos > Length()) {
            return 0;
        }
        size_t inserted = 0;
        CharType* gap = m_blob.Insert(pos, n, &inserted);
        if (gap == nullptr) {
            return 0;
        }
        CMemory::Copy(gap, text, inserted * sizeof(CharType));
        return inserted;
    }

    size_t Remove(size_t pos, size_t n) noexcept { return m_blob.Remove(pos, n); }
    size_t RemoveIdx(size_t from, size_t to) noexcept { return m_blob.RemoveIdx(from, to); }

    size_t TrimLeft(const CharType* set) noexcept
    {
        if (set == nullptr) {
            return 0;
        }
        const CharType* text = Get();
        size_t length = Length();
        size_t count = 0;
        while (count < length && InSet(set, text[count])) {
            ++count;
        }
        return m_blob.RemoveIdx(0, count);
    }
    size_t TrimRight(const CharType* set) noexcept
    {
        if (set == nullptr) {
            return 0;
        }
        const CharType* text = Get();
        size_t length = Length();
        size_t keep = length;
        while (keep > 0 && InSet(set, text[keep - 1])) {
            --keep;
        }
        return m_blob.RemoveIdx(keep, length);
    }
    size_t Trim(const CharType* set) noexcept { return TrimLeft(set) + TrimRight(set); }

    long ReplaceChar(CharType from, CharType to, size_t start, size_t count) noexcept
    {
        size_t length = Length();
        if (start > length) {
            return -1;
        }
        if (count > length - start) {
            count = length - start;
        }
        CharType* text = Get();
        long replaced = 0;
        for (size_t at = start; at < start + count; ++at) {
            if (text[at] == from) {
                text[at] = to;
                ++replaced;
            }
        }
        return replaced;
    }
    long ReplaceCharAll(CharType from, CharType to) noexcept { return ReplaceChar(from, to, 0, Length()); }
    long Replace(const CharType* find, size_t findLen, const CharType* repl, size_t replLen, size_t start, size_t count)
    {
        return m_blob.Replace(find, findLen, repl, replLen, start, count);
    }

    int Compare(const CStrT& other) const noexcept { return Api::StrCmp(Get(), Length(), other.Get(), other.Length()); }
    // A null text compares as an empty one.
    int Compare(const CharType* text) const noexcept
    {
        static constexpr CharType kEmpty[1] = {CharType(0)};
        if (text == nullptr) {
            return Api::StrCmp(Get(), Length(), kEmpty, 0);
        }
        return Api::StrCmp(Get(), Length(), text, Api::StrLen(text));
    }
    bool operator==(const CharType* text) const noexcept { return Compare(text) == 0; }
    bool operator==(const CStrT& other) const noexcept { return Compare(other) == 0; }
    bool operator<(const CStrT& other) const noexcept { return Compare(other) < 0; }

    long Find(CharType ch, size_t start = 0) const noexcept
    {
        if (start >= Length()) {
            return -1;
        }
        return IndexOrNone(Api::StrChr(Get() + start, ch));
    }
    // An empty pattern is found at 0.
    long Find(const CharType* pattern) const noexcept
    {
        if (pattern == nullptr) {
            return -1;
        }
        return IndexOrNone(Api::StrStr(Get(), pattern));
    }
    long Find(const CharType* pattern, size_t start) const noexcept
    {
        if (pattern == nullptr || start >= Length()) {
            return -1;
        }
        return IndexOrNone(Api::StrStr(Get() + start, pattern));
    }
    long Find(const CStrT& pattern) const noexcept { return Find(pattern.Get()); }

    // The last ch at or before min(start, length); position length holds the terminator.
    long ReverseFind(CharType ch, size_t start) const noexcept
    {
        size_t end = start < Length() ? start : Length();
        return IndexOrNone(Api::StrRChr(Get(), end, ch));
    }

    long IndexOf(const CharType* pointer) const noexcept
    {
        const CharType* text = Get();
        if (pointer == nullptr || pointer < text || pointer >= text + Capacity()) {
            return -1;
        }
        return static_cast<long>(pointer - text);
    }

    CStrT Right(size_t n) const
    {
        size_t length = Length();
        if (n > length) {
            n = length;
        }
        return Built(Get() + (length - n), n);
    }
    CStrT SubStr(size_t start, size_t count) const
    {
        size_t length = Length();
        if (start >= length) {
            return CStrT();
        }
        if (count > length - start) {
            count = length - start;
        }
        return Built(Get() + start, count);
    }
    CStrT SubStrIdx(size_t start, size_t end) const
    {
        size_t length = Length();
        if (end > length) {
            end = length;
        }
        if (start >= end) {
            return CStrT();
        }
        return Built(Get() + start, end - start);
    }

    CStrT operator+(const CharType* text) const
    {
        CStrT joined(*this);
        joined.Append(text);
        return joined;
    }
    CStrT operator+(const CStrT& other) const
    {
        CStrT joined(*this);
        joined.Append(other);
        return joined;
    }

    // Formatting, printf-style. The string becomes (Format) or is extended by (FormatAdd) the
    // whole formatted text, never a cut one. False when the text could not be formatted (no
    // memory over the non-throwing allocator, or an argument that cannot be converted); the
    // string then keeps its text (Format: stays empty).
    [[gnu::format(printf, 2, 3)]] bool Format(const char* format, ...) requires std::is_same_v<CharType, char>
    {
        va_list args;
        va_start(args, format);
        bool done = FormatArgs(format, args);
        va_end(args);
        return done;
    }
    bool Format(const wchar_t* format, ...) requires std::is_same_v<CharType, wchar_t>
    {
        va_list args;
        va_start(args, format);
        bool done = FormatArgs(format, args);
        va_end(args);
        return done;
    }
    // The text of a string object as the format.
    bool Format(CStrT format, ...) requires std::is_same_v<CharType, wchar_t>
    {
        va_list args;
        va_start(args, format);
        bool done = FormatArgs(format.Get(), args);
        va_end(args);
        return done;
    }
    [[gnu::format(printf, 2, 3)]] bool FormatAdd(const char* format, ...) requires std::is_same_v<CharType, char>
    {
        va_list args;
        va_start(args, format);
        bool done = FormatAddArgs(format, args);
        va_end(args);
        return done;
    }
    bool FormatAdd(const wchar_t* format, ...) requires std::is_same_v<CharType, wchar_t>
    {
        va_list args;
        va_start(args, format);
        bool done = FormatAddArgs(format, args);
        va_end(args);
        return done;
    }

    bool FormatArgs(const CharType* format, va_list args)
    {
        Empty();
        return FormatAddArgs(format, args);
    }
    bool VFormat(const CharType* format, va_list args) { return FormatArgs(format, args); }
    bool VFormatAdd(const CharType* format, va_list args) { return FormatAddArgs(format, args); }

    // Formats straight into the free space behind the text and grows it until the text fits.
    bool FormatAddArgs(const CharType* format, va_list args)
    {
        if (format == nullptr) {
            return false;
        }
        // A failed attempt may have written over the terminator; put it back however this ends.
        struct RestoreFooter {
            BlobType& blob;
            ~RestoreFooter() { blob.GrowData(0); }
        } restore{m_blob};

        constexpr bool kNarrow = std::is_same_v<CharType, char>;
        size_t length = Length();
        if (m_blob.EnsureFreeSpc(Api::StrLen(format)) == nullptr) {
            return false;
        }
        for (;;) {
            size_t room = m_blob.GetFreeSpc();
            int written = -1;
            int error = 0;
            if (room > 0) {
                errno = 0;
                written = Api::VSPrintfN(Get() + length, room, format, args);
                error = errno;
            }
            if (written >= 0 && static_cast<size_t>(written) < room) {
                m_blob.GrowData(written);
                return true;
            }
            if (room > 0 && written < 0 && (kNarrow || error == EILSEQ || error == EINVAL)) {
                // The narrow formatter never fails for lack of room; the wide one tells an
                // argument it cannot convert or a malformed format by errno.
                return false;
            }
            size_t wanted = room + 1;
            if (written >= 0 && static_cast<size_t>(written) + 1 > wanted) {
                wanted = static_cast<size_t>(written) + 1;
            }
            if (written < 0 && wanted > kStrFormatMaxUnknownRoom) {
                return false;
            }
            if (m_blob.EnsureFreeSpc(wanted) == nullptr) {
                return false;
            }
        }
    }

private:
    static bool InSet(const CharType* set, CharType ch) noexcept
    {
        if (ch == CharType(0)) {
            return false;
        }
        for (; *set != CharType(0); ++set) {
            if (*set == ch) {
                return true;
            }
        }
        return false;
    }

    long IndexOrNone(const CharType* found) const noexcept
    {
        return found == nullptr ? -1 : static_cast<long>(found - Get());
    }

    static CStrT Built(const CharType* text, size_t n)
    {
        CStrT built;
        built.Set(text, n);
        return built;
    }

    // Mutable so that operator<<= can empty a source passed as a constant.
    mutable BlobType m_blob;
};

using CStrW = CStrT<CStrApiWS, CThrowAllocatorT<CCrtAllocator>>;
using CStrA = CStrT<CStrApiAS, CThrowAllocatorT<CCrtAllocator>>;
using CStrWI = CStrT<CStrApiWI, CThrowAllocatorT<CCrtAllocator>>;
using CStrAI = CStrT<CStrApiAI, CThrowAllocatorT<CCrtAllocator>>;
// Over the non-throwing allocator: for texts that must be built without throwing (error information).
using CStrWNoThrow = CStrT<CStrApiWS, CCrtAllocator>;
using CStrANoThrow = CStrT<CStrApiAS, CCrtAllocator>;

static_assert(sizeof(CStrW) == sizeof(void*), "a string is one pointer");

} // namespace opl
