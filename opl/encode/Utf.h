#pragma once

// The parts every UTF conversion is assembled from: a source yields units, a decoder turns
// them into code points, an encoder turns code points into units and a destination stores
// them. CConvT pumps one into the other and turns a failure into a result with its lines.

#include <cstddef>
#include <type_traits>
#include <utility>

#include "opl/errinfo/RetCode.h"

namespace opl::utf {

// What Get() of a decoder and Put() of an encoder answer besides a code point or 0.
enum : int {
    kEndOfSource = -1,
    kIncompleteInput = -2,
    kIllegalInput = -3,
    kInsufficientOutput = -4,
    kOutputOverflow = -5,
};

// The unit type of a string: its TUnit when it names one, else what Get() points to.
template <class S>
struct CUnitOfT {
    using type = std::remove_cv_t<std::remove_pointer_t<decltype(std::declval<const S&>().Get())>>;
};
template <class S>
requires requires
{
    typename S::TUnit;
}
struct CUnitOfT<S> {
    using type = typename S::TUnit;
};

// Reads the units of a string in the machine's byte order; bytes come out as 0 to 255,
// wide units as signed 32-bit values.
template <class S>
class CSourceStrT {
public:
    using TSrcStr = S;
    using TUnit = typename CUnitOfT<S>::type;
    static constexpr unsigned long kUnitBytes = sizeof(TUnit);

    void SetSource(const S& source) noexcept
    {
        m_pCur = source.Get();
        m_pEnd = m_pCur + source.Length();
    }

    int Get() noexcept
    {
        if (m_pCur == m_pEnd)
            return kEndOfSource;
        return ToInt(*m_pCur++);
    }

    // A wide unit 0xFFFFFFFF reads as -1 too; decoders of wide units tell the two apart here.
    bool AtEnd() const noexcept { return m_pCur == m_pEnd; }

    static const char* stSourceName() noexcept { return "CSourceStrT"; }
    static const char* stSourceSwap() noexcept { return "No"; }

private:
    static int ToInt(char unit) noexcept { return static_cast<unsigned char>(unit); }
    static int ToInt(wchar_t unit) noexcept { return static_cast<int>(unit); }

    const TUnit* m_pCur = nullptr;
    const TUnit* m_pEnd = nullptr;
};

// Appends units to a string or a counting destination; a byte destination refuses units of
// 256 and more.
template <class D>
class CDestinationStrT {
public:
    using TDstStr = D;
    using TUnit = typename CUnitOfT<D>::type;
    static constexpr unsigned long kUnitBytes = sizeof(TUnit);
    template <class D2>
    using TRebindT = CDestinationStrT<D2>;

    void SetDestination(D& destination) noexcept { m_pDst = &destination; }

    int Put(int unit)
    {
        if (m_pDst == nullptr)
            return kInsufficientOutput;
        if constexpr (sizeof(TUnit) == 1) {
            if (static_cast<unsigned>(unit) >= 256)
                return kOutputOverflow;
        }
        // A destination whose Append can fail (a full window, a string over the non-throwing
        // allocator) reports it rather than dropping the unit.
        if constexpr (std::is_same_v<decltype(m_pDst->Append(TUnit())), bool>) {
            if (!m_pDst->Append(static_cast<TUnit>(unit)))
                return kInsufficientOutput;
        } else {
            m_pDst->Append(static_cast<TUnit>(unit));
        }
        return 0;
    }

    static const char* stDestinationName() noexcept { return "CDestinationStrT"; }
    static const char* stDestinationSwap() noexcept { return "No"; }

private:
    D* m_pDst = nullptr;
};

// Strict UTF-8: overlong forms, surrogates and values above U+10FFFF are illegal input.
template <class Src>
class CDecodeUtf8T : public Src {
public:
    int Get() noexcept
    {
        const int lead = Src::Get();
        if (lead < 0x80)
            return lead; // ASCII, or the end of the source
        int tail;
        int cp;
        // Bounds of the first continuation byte; they exclude overlong forms, surrogates
        // and values above U+10FFFF.
        int low = 0x80;
        int high = 0xBF;
        if (lead < 0xC2) {
            return kIllegalInput; // a continuation byte, or the overlong leads C0 and C1
        } else if (lead < 0xE0) {
            tail = 1;
            cp = lead & 0x1F;
        } else if (lead < 0xF0) {
            tail = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead < 0xF5) {
            tail = 3;
            cp = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return kIllegalInput;
        }
        for (; tail > 0; --tail) {
            const int unit = Src::Get();
            if (unit < low || unit > high) {
                if (unit == kEndOfSource)
                    return kIncompleteInput;
                return unit < 0 ? unit : kIllegalInput;
            }
            cp = cp << 6 | (unit & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        return cp;
    }

    static const char* stDecoder() noexcept { return "CDecodeUtf8T"; }
};

// One wide unit is one code point; a unit of 0x80000000 and above is illegal input.
template <class Src>
class CDecodeUtf32T : public Src {
public:
    int Get() noexcept
    {
        if (Src::AtEnd())
            return kEndOfSource;
        const int unit = Src::Get();
        return unit < 0 ? kIllegalInput : unit;
    }

    static const char* stDecoder() noexcept { return "CDecodeUtf32T"; }
};

// Strict UTF-8: surrogates and values from 0x110000 on are illegal input. The bytes put
// before a failing one stay in the destination.
template <class Dst>
class CEncodeUtf8T : public Dst {
public:
    template <class D2>
    using TRebindT = CEncodeUtf8T<typename Dst::template TRebindT<D2>>;

    int Put(int cp)
    {
        if (cp < 0)
            return kIllegalInput;
        if (cp < 0x80)
            return Dst::Put(cp);
        if (cp < 0x800)
            return PutUnits(0xC0 | cp >> 6, 0x80 | (cp & 0x3F));
        if (cp < 0x10000) {
            if (cp >= 0xD800 && cp <= 0xDFFF)
                return kIllegalInput;
            return PutUnits(0xE0 | cp >> 12, 0x80 | (cp >> 6 & 0x3F), 0x80 | (cp & 0x3F));
        }
        if (cp < 0x110000)
            return PutUnits(0xF0 | cp >> 18, 0x80 | (cp >> 12 & 0x3F), 0x80 | (cp >> 6 & 0x3F), 0x80 | (cp & 0x3F));
        return kIllegalInput;
    }

    static const char* stEncoder() noexcept { return "CEncodeUtf8T"; }

private:
    template <class... TUnits>
    int PutUnits(TUnits... units)
    {
        int result = 0;
        (void)((((result = Dst::Put(units)) == 0)) && ...);
        return result;
    }
};

// One code point is one wide unit, passed on unchanged.
template <class Dst>
class CEncodeUtf32T : public Dst {
public:
    template <class D2>
    using TRebindT = CEncodeUtf32T<typename Dst::template TRebindT<D2>>;

    int Put(int cp) { return Dst::Put(cp); }

    static const char* stEncoder() noexcept { return "CEncodeUtf32T"; }
};

// Bytes of a text for a decoder, with the place reached; a decoder over it can start again at
// any byte.
class CSourceBytes {
public:
    void SetSource(const char* text, std::size_t length) noexcept
    {
        m_pCur = reinterpret_cast<const unsigned char*>(text);
        m_pEnd = m_pCur + length;
    }
    void ResumeAt(const unsigned char* at) noexcept { m_pCur = at; }
    int Get() noexcept { return m_pCur == m_pEnd ? static_cast<int>(kEndOfSource) : *m_pCur++; }
    bool AtEnd() const noexcept { return m_pCur == m_pEnd; }
    const unsigned char* Position() const noexcept { return m_pCur; }

private:
    const unsigned char* m_pCur = nullptr;
    const unsigned char* m_pEnd = nullptr;
};

// The code point of the well-formed UTF-8 sequence at the start of rest bytes at text, with its
// length in width; -1 (width 0) where none starts there.
inline int DecodeUtf8At(const char* text, std::size_t rest, std::size_t& width) noexcept
{
    CDecodeUtf8T<CSourceBytes> decoder;
    decoder.SetSource(text, rest);
    const int cp = decoder.Get();
    width = cp >= 0 ? static_cast<std::size_t>(decoder.Position() - reinterpret_cast<const unsigned char*>(text)) : 0;
    return cp >= 0 ? cp : -1;
}

// Bytes as a reader is shown them: each well-formed UTF-8 sequence gives its code point, and a
// byte that begins none (a lone continuation, an overlong form, a surrogate, a value above
// U+10FFFF, a cut sequence) gives the code point of its own value, the decoding going on at the
// next byte. So ASCII stays as it is, and no byte is lost. put(cp) takes each code point in
// order, at most one per byte.
template <class FPut>
void DecodeUtf8OrBytes(const char* text, std::size_t length, FPut&& put)
{
    CDecodeUtf8T<CSourceBytes> decoder;
    decoder.SetSource(text, length);
    while (!decoder.AtEnd()) {
        const unsigned char* start = decoder.Position();
        const int cp = decoder.Get();
        if (cp >= 0) {
            put(cp);
        } else {
            put(static_cast<int>(*start));
            decoder.ResumeAt(start + 1);
        }
    }
}

template <class Src, std::size_t N>
struct CSelectDecoderT;
template <class Src>
struct CSelectDecoderT<Src, 1> {
    using type = CDecodeUtf8T<Src>;
};
template <class Src>
struct CSelectDecoderT<Src, 4> {
    using type = CDecodeUtf32T<Src>;
};

template <class Dst, std::size_t N>
struct CSelectEncoderT;
template <class Dst>
struct CSelectEncoderT<Dst, 1> {
    using type = CEncodeUtf8T<Dst>;
};
template <class Dst>
struct CSelectEncoderT<Dst, 4> {
    using type = CEncodeUtf32T<Dst>;
};

// The decoder for units of N bytes.
template <class Src, std::size_t N>
using CDecodeUtfT = typename CSelectDecoderT<Src, N>::type;

// The encoder for the destination's unit width.
template <class Dst>
using CEncodeUtfT = typename CSelectEncoderT<Dst, sizeof(typename Dst::TUnit)>::type;

class CConvBase {
public:
    // Turns a negative pump result into its code and the lines that name the parts.
    static void TranslateError(int err, RetCodeFull& rc, const char* returnedBy, const char* sourceName,
                               unsigned long sourceUnitBytes, const char* sourceSwap, const char* decoderName,
                               const char* encoderName, const char* destinationSwap, const char* destinationName,
                               unsigned long destinationUnitBytes) noexcept;
};

// Moves one code point per step from the decoder to the encoder until the source ends or
// one of them fails. The unit widths only appear in the diagnostics.
template <class Decoder, class Encoder, unsigned long SrcUnitBytes, unsigned long DstUnitBytes>
class CConvT : public CConvBase {
public:
    static RetCodeFull stPump(Decoder& decoder, Encoder& encoder)
    {
        RetCodeFull rc;
        bool endedOnSource = false;
        int result;
        for (;;) {
            const int cp = decoder.Get();
            if (cp < 0) {
                endedOnSource = true;
                result = cp;
                break;
            }
            result = encoder.Put(cp);
            if (result < 0)
                break;
        }
        // Only the source can end a conversion well; the same value from the encoder is a fault.
        if (result == kEndOfSource && endedOnSource)
            return rc;
        TranslateError(result, rc, endedOnSource ? "Source" : "Destination", Decoder::stSourceName(), SrcUnitBytes,
                       Decoder::stSourceSwap(), Decoder::stDecoder(), Encoder::stEncoder(),
                       Encoder::stDestinationSwap(), Encoder::stDestinationName(), DstUnitBytes);
        return rc;
    }
};

} // namespace opl::utf
