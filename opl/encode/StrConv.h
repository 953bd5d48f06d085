#pragma once

// Conversions between UTF-8 strings (CStrA) and wide strings (CStrW, UTF-32), and from wide
// strings to the multibyte encoding of the process's locale.

#include <cstddef>

#include "opl/encode/Utf.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

namespace opl {

namespace utf {

class CStrConvBase {
public:
    // Converts with wcstombs in the current locale (LC_CTYPE); dst holds exactly the
    // converted text afterwards. Programs call setlocale(LC_ALL, "") first, since the
    // "C" locale refuses every character beyond ASCII.
    static RetCodeFull WideToSystemCodepage(const CStrW& src, CStrA& dst);
};

} // namespace utf

class CStrConv : public utf::CStrConvBase {
public:
    // A destination that only counts the units it is given.
    template <class T>
    class CFakeDstStrT {
    public:
        using TUnit = T;

        void Append(T /*unit*/) noexcept { ++m_count; }
        std::size_t Length() const noexcept { return m_count; }

    private:
        std::size_t m_count = 0;
    };

    using CUtf8ToWDecoder = utf::CDecodeUtf8T<utf::CSourceStrT<CStrA>>;
    using CUtf8ToWEncoder = utf::CEncodeUtfT<utf::CDestinationStrT<CStrW>>;
    using CWToUtf8Decoder = utf::CDecodeUtfT<utf::CSourceStrT<CStrW>, sizeof(wchar_t)>;
    using CWToUtf8Encoder = utf::CEncodeUtf8T<utf::CDestinationStrT<CStrA>>;

    // Both replace what dst held; a failure leaves dst as it was. They give the results of
    // UtfnDecodeStrEncodeStrT over the parts above, on a faster road for well-formed text.
    static RetCodeFull Utf8ToUtfW(const CStrA& src, CStrW& dst);
    static RetCodeFull UtfWToUtf8(const CStrW& src, CStrA& dst);

    // For text that no string holds (the bytes of a frame): the same conversion of length
    // bytes at src, with the same results.
    static RetCodeFull Utf8ToUtfW(const char* src, std::size_t length, CStrW& dst);
    // Whether Utf8ToUtfW of these bytes would succeed, tested in place without converting them.
    static bool IsWellFormedUtf8(const char* src, std::size_t length) noexcept;
    // The UTF-8 bytes of length wide units, or SIZE_MAX when a unit is no Unicode scalar
    // value (UtfWToUtf8 then fails); and the encoding of such units into exactly that many
    // bytes at out.
    static std::size_t Utf8BytesOf(const wchar_t* src, std::size_t length) noexcept;
    static void EncodeUtf8(const wchar_t* src, std::size_t length, char* out) noexcept;

    template <class Decoder, class Encoder>
    static RetCodeFull UtfnDecodeStrEncodeStrT(const typename Decoder::TSrcStr& src, typename Encoder::TDstStr& dst)
    {
        Decoder decoder;
        decoder.SetSource(src);
        return UtfnDecodeEncodeStrT<Decoder, Encoder>(decoder, dst);
    }

    // Counts the output on a copy of the decoder first, so that every input error is found
    // before dst is touched and dst's capacity is set once, exactly.
    template <class Decoder, class Encoder>
    static RetCodeFull UtfnDecodeEncodeStrT(Decoder& decoder, typename Encoder::TDstStr& dst)
    {
        using TUnit = typename Encoder::TUnit;
        using TCountingEncoder = typename Encoder::template TRebindT<CFakeDstStrT<TUnit>>;
        constexpr unsigned long kSrcBytes = Decoder::kUnitBytes;
        constexpr unsigned long kDstBytes = Encoder::kUnitBytes;

        Decoder countingDecoder(decoder);
        CFakeDstStrT<TUnit> counter;
        TCountingEncoder countingEncoder;
        countingEncoder.SetDestination(counter);
        RetCodeFull rc =
            utf::CConvT<Decoder, TCountingEncoder, kSrcBytes, kDstBytes>::stPump(countingDecoder, countingEncoder);
        if (rc.Failed())
            return rc;

        // The real pass writes straight into dst's buffer, sized to the count. A string over
        // the non-throwing allocator that gets no room stays empty, and the window over it
        // reports insufficient output.
        const std::size_t count = counter.Length();
        dst.Empty();
        if (count != 0) {
            dst.SetCapacity(count);
            dst.Resize(count);
        }
        CWindowT<TUnit> window(dst.GetBlob().Data(), dst.Length());
        using TWindowEncoder = typename Encoder::template TRebindT<CWindowT<TUnit>>;
        TWindowEncoder encoder;
        encoder.SetDestination(window);
        rc = utf::CConvT<Decoder, TWindowEncoder, kSrcBytes, kDstBytes>::stPump(decoder, encoder);
        dst.Resize(window.Length());
        return rc;
    }

private:
    // A destination over a buffer of a fixed number of units; Append fails once it is full.
    template <class T>
    class CWindowT {
    public:
        using TUnit = T;

        CWindowT(T* start, std::size_t units) noexcept : m_pStart(start), m_pCur(start), m_pEnd(start + units) {}

        bool Append(T unit) noexcept
        {
            if (m_pCur == m_pEnd)
                return false;
            *m_pCur++ = unit;
            return true;
        }
        std::size_t Length() const noexcept { return static_cast<std::size_t>(m_pCur - m_pStart); }

    private:
        T* m_pStart;
        T* m_pCur;
        T* m_pEnd;
    };
};

// A string held in one encoding and converted to the other on first demand. The string it
// is built from must outlive it and must not change while it is used.
template <class SA, class SW>
class CStrUtfT {
public:
    explicit CStrUtfT(const SA& utf8) noexcept : m_pUtf8(&utf8) {}
    explicit CStrUtfT(const SW& wide) noexcept : m_pWide(&wide) {}
    CStrUtfT(const CStrUtfT&) = delete;
    CStrUtfT& operator=(const CStrUtfT&) = delete;

    // Each throws a failed conversion as RetCodeFull; a later call tries again.
    const SW& ToUtfW()
    {
        if (m_pWide == nullptr) {
            RetCodeFull rc;
            CErrorPolicyStackFuncNamesOnly frame(&CStrUtfT::ToUtfW, "CStrUtfT::ToUtfW", rc);
            rc = CStrConv::Utf8ToUtfW(*m_pUtf8, m_ownWide);
            rc.ThrowIfFailed();
            m_pWide = &m_ownWide;
        }
        return *m_pWide;
    }

    const SA& ToUtf8()
    {
        if (m_pUtf8 == nullptr) {
            RetCodeFull rc;
            CErrorPolicyStackFuncNamesOnly frame(&CStrUtfT::ToUtf8, "CStrUtfT::ToUtf8", rc);
            rc = CStrConv::UtfWToUtf8(*m_pWide, m_ownUtf8);
            rc.ThrowIfFailed();
            m_pUtf8 = &m_ownUtf8;
        }
        return *m_pUtf8;
    }

private:
    const SA* m_pUtf8 = nullptr;
    SA m_ownUtf8;
    const SW* m_pWide = nullptr;
    SW m_ownWide;
};

} // namespace opl
