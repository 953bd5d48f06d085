/*
 * Computes the MD5 digest behind AlgMd5, with all state kept in the caller's MD5_CTX. Init sets
 * the four state words and clears the bit count; Input and MD5Update gather bytes into the 64-byte
 * buffer and pass each full block to MD5Transform; Result pads the message, appends its bit length
 * and writes the digest. Encode and Decode convert between 32-bit words and little-endian bytes.
 * Calls must run Init, then any number of updates, then Result, which zeroes the context, so Init
 * must run again before another message, as CHashT::Reset does.
 */
#include <bit>
#include <cstring>

#include "opl/encode/Hash.h"

namespace opl::Hash {

namespace {

// The first pad byte is 0x80 and the other 63 are zero; Result takes up to all 64 of them.
constexpr unsigned char kPadding[64] = {0x80};

inline std::uint32_t Rotl(std::uint32_t x, int n) noexcept
{
    return std::rotl(x, n);
}

// Same value as (x & y) | (~x & z): each bit of x picks the bit of y or of z.
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept
{
    return z ^ (x & (y ^ z));
}
// Same value as (x & z) | (y & ~z): each bit of z picks the bit of x or of y.
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept
{
    return y ^ (z & (x ^ y));
}
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept
{
    return x ^ y ^ z;
}
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept
{
    return y ^ (x | ~z);
}

} // namespace

// One step: adds the round function, the message word and the step constant into a, rotates a left
// by s, then adds b. The macro expands to two statements, so each use stands as a statement of its
// own.
#define OPL_MD5_STEP(f, a, b, c, d, x, s, t)                                                                           \
    a += f(b, c, d) + (x) + static_cast<std::uint32_t>(t);                                                             \
    a = Rotl(a, s) + b;

// The buffer is not cleared, because a bit count of zero makes MD5Update start writing at
// buffer[0].
void AlgMd5::Init(MD5_CTX* context) noexcept
{
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

int AlgMd5::Input(MD5_CTX* context, const unsigned char* data, unsigned int length) noexcept
{
    if (context == nullptr || data == nullptr)
        return 1;
    MD5Update(context, data, length);
    return 0;
}

void AlgMd5::MD5Update(MD5_CTX* context, const unsigned char* data, unsigned int length) noexcept
{
    // The bytes already held in the buffer: the byte count taken modulo 64, read from the low
    // bit-count word.
    unsigned int index = (context->count[0] >> 3) & 0x3F;
    const std::uint32_t bits = length << 3;
    // Carry into the high word when the low word wraps; e.g. count[0] 0xFFFFFFF8 plus 16 bits
    // gives 8, which is below 16.
    if ((context->count[0] += bits) < bits)
        ++context->count[1];
    // The three top bits of length that the shift by 3 dropped from bits.
    context->count[1] += length >> 29;

    const unsigned int partLength = 64 - index;
    unsigned int i = 0;
    // Fill the buffer and hash it, then hash whole blocks straight from data, leaving the
    // remainder to be buffered. E.g. index 10 and length 100: 54 bytes complete the buffer, no
    // whole block follows, and 46 bytes go to buffer[0], which matches (10 + 100) mod 64.
    if (length >= partLength) {
        std::memcpy(&context->buffer[index], data, partLength);
        MD5Transform(context->state, context->buffer);
        for (i = partLength; i + 63 < length; i += 64)
            MD5Transform(context->state, &data[i]);
        index = 0;
    }
    if (length > i)
        std::memcpy(&context->buffer[index], &data[i], length - i);
}

void AlgMd5::MD5Transform(std::uint32_t* state, const unsigned char* block) noexcept
{
    std::uint32_t x[16];
    // The block is read as sixteen little-endian words.
    Decode(x, block, 64);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    OPL_MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478)
    OPL_MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756)
    OPL_MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db)
    OPL_MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee)
    OPL_MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf)
    OPL_MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a)
    OPL_MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613)
    OPL_MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501)
    OPL_MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8)
    OPL_MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af)
    OPL_MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1)
    OPL_MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be)
    OPL_MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122)
    OPL_MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193)
    OPL_MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e)
    OPL_MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821)

    OPL_MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562)
    OPL_MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340)
    OPL_MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51)
    OPL_MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa)
    OPL_MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d)
    OPL_MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453)
    OPL_MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681)
    OPL_MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8)
    OPL_MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6)
    OPL_MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6)
    OPL_MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87)
    OPL_MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed)
    OPL_MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905)
    OPL_MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8)
    OPL_MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9)
    OPL_MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a)

    OPL_MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942)
    OPL_MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681)
    OPL_MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122)
    OPL_MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c)
    OPL_MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44)
    OPL_MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9)
    OPL_MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60)
    OPL_MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70)
    OPL_MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6)
    OPL_MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa)
    OPL_MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085)
    OPL_MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05)
    OPL_MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039)
    OPL_MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5)
    OPL_MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8)
    OPL_MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665)

    OPL_MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244)
    OPL_MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97)
    OPL_MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7)
    OPL_MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039)
    OPL_MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3)
    OPL_MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92)
    OPL_MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d)
    OPL_MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1)
    OPL_MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f)
    OPL_MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0)
    OPL_MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314)
    OPL_MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1)
    OPL_MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82)
    OPL_MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235)
    OPL_MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb)
    OPL_MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391)

    state[0] += a;
    // The block's result is added to the running state, not stored in its place.
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef OPL_MD5_STEP

void AlgMd5::Encode(unsigned char* output, const std::uint32_t* input, unsigned int length) noexcept
{
    for (unsigned int i = 0, j = 0; j < length; ++i, j += 4) {
        output[j] = static_cast<unsigned char>(input[i]);
        output[j + 1] = static_cast<unsigned char>(input[i] >> 8);
        output[j + 2] = static_cast<unsigned char>(input[i] >> 16);
        output[j + 3] = static_cast<unsigned char>(input[i] >> 24);
    }
}

void AlgMd5::Decode(std::uint32_t* output, const unsigned char* input, unsigned int length) noexcept
{
    // Little-endian hosts already lay the words out as the bytes, so a copy is enough.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(output, input, length);
    } else {
        for (unsigned int i = 0, j = 0; j < length; ++i, j += 4)
            output[i] = std::uint32_t{input[j]} | (std::uint32_t{input[j + 1]} << 8) |
                        (std::uint32_t{input[j + 2]} << 16) | (std::uint32_t{input[j + 3]} << 24);
    }
}

int AlgMd5::Result(MD5_CTX* context, unsigned char* digest) noexcept
{
    if (context == nullptr || digest == nullptr)
        return 1;
    unsigned char bits[8];
    // The length is taken before padding, because the MD5Update calls below add to count.
    Encode(bits, context->count, 8);
    const unsigned int index = (context->count[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64, which leaves room for the 8 length bytes, and always adds at
    // least the 0x80 byte. E.g. index 55 pads 1, index 56 pads 64, index 0 pads 56.
    const unsigned int padLength = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, kPadding, padLength);
    // These 8 bytes complete the last block, so the buffer is empty afterwards.
    MD5Update(context, bits, 8);
    Encode(digest, context->state, 16);
    // Clears the state and the buffered message bytes together.
    std::memset(context, 0, sizeof(*context));
    return 0;
}

const unsigned char* AlgMd5::Padding() noexcept
{
    return kPadding;
}

} // namespace opl::Hash
