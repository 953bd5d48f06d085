#pragma once

// Message digests: CHashT holds the running context of one algorithm and the digest it gives.
// AlgMd5 is the MD5 message digest of RFC 1321.

#include <cstddef>
#include <cstdint>

#include "opl/errinfo/RetCode.h"
#include "opl/types/Blob.h"

namespace opl::Hash {

class AlgMd5 {
public:
    // The state record of RFC 1321's reference implementation.
    struct MD5_CTX {
        std::uint32_t state[4];   // A, B, C, D
        std::uint32_t count[2];   // number of input bits, low word first
        unsigned char buffer[64]; // input not yet transformed
    };
    using TContext = MD5_CTX;
    static constexpr std::size_t kDigestBytes = 16;

    static void Init(MD5_CTX* context) noexcept;
    // 1 for a null context or null data, else 0.
    static int Input(MD5_CTX* context, const unsigned char* data, unsigned int length) noexcept;
    static void MD5Update(MD5_CTX* context, const unsigned char* data, unsigned int length) noexcept;
    static void MD5Transform(std::uint32_t* state, const unsigned char* block) noexcept;
    // 32-bit words to little-endian bytes and back; length counts bytes, a multiple of 4.
    static void Encode(unsigned char* output, const std::uint32_t* input, unsigned int length) noexcept;
    static void Decode(std::uint32_t* output, const unsigned char* input, unsigned int length) noexcept;
    // Pads, writes the digest and zeroes the whole context; 1 for a null context or digest.
    static int Result(MD5_CTX* context, unsigned char* digest) noexcept;
    // 0x80 and 63 zero bytes.
    static const unsigned char* Padding() noexcept;
};

template <class TAlg>
class CHashT {
public:
    CHashT() noexcept { TAlg::Init(&m_context); }

    RetCodeFull Reset() noexcept
    {
        TAlg::Init(&m_context);
        return RetCodeFull();
    }

    // The blob's data bytes (its size, not its capacity).
    RetCodeFull Input(const CBaseBlob& data)
    {
        RetCodeFull rc;
        CErrorPolicyStackFuncNamesOnly ep_("CHashT::Input", rc);
        rc = BinaryInput(data.Data(), data.DataSizeB());
        return rc;
    }

    RetCodeFull BinaryInput(const void* data, std::size_t length)
    {
        RetCodeFull rc;
        CErrorPolicyStackFuncNamesOnly ep_("CHashT::BinaryInput", rc);
        // The algorithm counts in 32 bits; longer input goes in pieces rather than being cut.
        constexpr std::size_t kPiece = 0x80000000u;
        const auto* at = static_cast<const unsigned char*>(data);
        do {
            const std::size_t piece = length < kPiece ? length : kPiece;
            if (TAlg::Input(&m_context, at, static_cast<unsigned int>(piece)) != 0) {
                rc.SetSysErr(1);
                return rc;
            }
            at += piece;
            length -= piece;
        } while (length != 0);
        return rc;
    }

    // The digest stays in this object until the next BinaryResult; the caller copies it.
    RetCodeFull BinaryResult(unsigned char** digest, std::size_t* length)
    {
        RetCodeFull rc;
        CErrorPolicyStackFuncNamesOnly ep_("CHashT::BinaryResult", rc);
        if (TAlg::Result(&m_context, m_digest) != 0) {
            rc.SetSysErr(1);
            return rc;
        }
        if (digest != nullptr)
            *digest = m_digest;
        if (length != nullptr)
            *length = TAlg::kDigestBytes;
        return rc;
    }

private:
    typename TAlg::TContext m_context;
    unsigned char m_digest[TAlg::kDigestBytes] = {};
};

} // namespace opl::Hash
