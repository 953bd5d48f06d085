/*
 * Tests the MD5 digest of CHashT<AlgMd5> against the RFC test messages and the system md5sum tool.
 * DigestOf drives the call order the class expects: Reset, any number of BinaryInput calls, then
 * BinaryResult. The tests show that splitting the input anywhere gives the same digest, that blob
 * input hashes only the stored bytes, and that Reset after a result starts over. They also check
 * that null data fails. The low-level AlgMd5 functions are called directly only to check how they
 * handle null arguments.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "opl/encode/Hash.h"

namespace {

using Md5 = opl::Hash::CHashT<opl::Hash::AlgMd5>;

std::string Hex(const unsigned char* digest, size_t length)
{
    // Each byte becomes two lowercase hex digits, high nibble first, so 16 digest bytes give 32
    // characters.
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 0xF];
    }
    return text;
}

// Feeds the pieces in order into a fresh digest and gives its hex form.
std::string DigestOf(const std::vector<std::string>& pieces)
{
    Md5 md5;
    EXPECT_TRUE(md5.Reset().Succeeded());
    for (const std::string& piece : pieces)
        EXPECT_TRUE(md5.BinaryInput(piece.data(), piece.size()).Succeeded());
    unsigned char* digest = nullptr;
    size_t length = 0;
    EXPECT_TRUE(md5.BinaryResult(&digest, &length).Succeeded());
    // MD5 digests are always 16 bytes. If BinaryResult left the pointer null, Hex is skipped and
    // the empty string shows up as a mismatch instead of a crash.
    EXPECT_EQ(length, 16u);
    return digest == nullptr ? std::string() : Hex(digest, length);
}

struct Vector {
    std::string message;
    const char* digest;
};

// RFC 1321, appendix A.5.
const Vector kRfcVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, RfcVectorsWholeAndSplitAtEveryPosition)
{
    for (const Vector& v : kRfcVectors) {
        EXPECT_EQ(DigestOf({v.message}), v.digest) << v.message;
        // cut runs from 0 to the full length, so the two cases at the ends feed an empty piece
        // first or last.
        for (size_t cut = 0; cut <= v.message.size(); ++cut)
            EXPECT_EQ(DigestOf({v.message.substr(0, cut), v.message.substr(cut)}), v.digest)
                << v.message << " cut at " << cut;
        std::vector<std::string> bytes;
        for (char c : v.message)
            bytes.emplace_back(1, c);
        EXPECT_EQ(DigestOf(bytes), v.digest) << v.message << " byte by byte";
    }
}

TEST(Md5, WideKeyHashesItsFourByteUnits)
{
    const std::wstring key = L"abc";
    Md5 md5;
    ASSERT_TRUE(md5.BinaryInput(key.data(), key.size() * sizeof(wchar_t)).Succeeded());
    unsigned char* digest = nullptr;
    // BinaryResult accepts a null length pointer; the test reads the known 16 bytes itself.
    ASSERT_TRUE(md5.BinaryResult(&digest, nullptr).Succeeded());
    // The 12 bytes 61 00 00 00 62 00 00 00 63 00 00 00, not the three bytes "abc".
    EXPECT_EQ(Hex(digest, 16), "7cda010d05f6989c2bf3f27fa71fe33e");
}

TEST(Md5, BlobInputTakesTheDataSizeNotTheCapacity)
{
    opl::CStrA text("message digest");
    // EnsureCapacity grows the buffer far beyond the 14 stored bytes. Getting the digest of
    // "message digest" shows that Input reads only the blob's data size.
    text.EnsureCapacity(1000);
    Md5 md5;
    ASSERT_TRUE(md5.Input(text.GetBlob()).Succeeded());
    unsigned char* digest = nullptr;
    ASSERT_TRUE(md5.BinaryResult(&digest, nullptr).Succeeded());
    EXPECT_EQ(Hex(digest, 16), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(Md5, ResetAfterResultStartsAFreshDigest)
{
    Md5 md5;
    md5.BinaryInput("abc", 3);
    // The result is taken with null out pointers, so only its effect on the object's state matters
    // before Reset.
    md5.BinaryResult(nullptr, nullptr);
    md5.Reset();
    md5.BinaryInput("a", 1);
    unsigned char* digest = nullptr;
    ASSERT_TRUE(md5.BinaryResult(&digest, nullptr).Succeeded());
    EXPECT_EQ(Hex(digest, 16), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(Md5, NullDataFailsWithSystemErrorOne)
{
    Md5 md5;
    // A null data pointer with a nonzero length fails with O_E_FAILURE and system number 1, and
    // the frame names CHashT::BinaryInput.
    opl::RetCodeFull rc = md5.BinaryInput(nullptr, 4);
    EXPECT_EQ(rc.Num(), O_E_FAILURE);
    EXPECT_EQ(rc.SysNum(), 1);
    EXPECT_NE(std::wstring(rc.Dump()).find(L"Where: CHashT::BinaryInput"), std::wstring::npos);

    opl::Hash::AlgMd5::MD5_CTX context;
    // The algorithm functions return 1 for a null context, for null data even with length 0, and
    // for a null context passed to Result.
    EXPECT_EQ(opl::Hash::AlgMd5::Input(nullptr, reinterpret_cast<const unsigned char*>("a"), 1), 1);
    EXPECT_EQ(opl::Hash::AlgMd5::Input(&context, nullptr, 0), 1);
    unsigned char digest[16];
    EXPECT_EQ(opl::Hash::AlgMd5::Result(nullptr, digest), 1);
}

TEST(Md5, OneMebibyteMatchesMd5sum)
{
    // Fills 1 MiB from a fixed linear congruential sequence so the expected digest is repeatable;
    // bits 16 to 23 of each state become one byte.
    std::string data(1 << 20, '\0');
    unsigned state = 12345;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("opl-md5-" + std::to_string(::getpid()) + ".bin");
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));

    std::string expected;
    // md5sum prints the 32 hex digits first and only those are kept. Anything shorter means the
    // tool did not run, and the test is skipped.
    if (FILE* pipe = ::popen(("md5sum '" + path.string() + "'").c_str(), "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, pipe) != nullptr)
            expected.assign(line, 32);
        ::pclose(pipe);
    }
    // The temporary file is removed before the skip check, so it is deleted on both paths.
    std::filesystem::remove(path);
    if (expected.size() != 32)
        GTEST_SKIP() << "md5sum is not available";

    EXPECT_EQ(DigestOf({data}), expected);
    // The same bytes in uneven pieces cross every block boundary differently.
    std::vector<std::string> pieces;
    // Piece sizes follow step = step*3 % 997 + 1, giving 1, 4, 13, 40, 121, 364, 97 and so on;
    // every piece holds 1 to 997 bytes.
    for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 997 + 1)
        pieces.push_back(data.substr(at, step));
    EXPECT_EQ(DigestOf(pieces), expected);
}

} // namespace
