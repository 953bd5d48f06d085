/*
 * Converts between wide and UTF-8 strings. Applies the percent-encoding and path-segment rules by
 * which a server URL is compared with a base and joined below a mount directory.
 */
#include "tools/agent-standin/StandinText.h"

#include "opl/encode/StrConv.h"
#include "opl/errinfo/RetCode.h"

namespace agentstandin {

std::string Utf8(const opl::CStrW& text)
{
    // An empty text skips the conversion call and cannot fail.
    if (text.IsEmpty()) {
        return std::string();
    }
    opl::CStrA utf8;
    opl::CStrConv::UtfWToUtf8(text, utf8).ThrowIfFailed();
    return utf8.IsEmpty() ? std::string() : std::string(utf8.Get(), utf8.Length());
}

opl::CStrW Wide(const std::string& utf8)
{
    opl::CStrW wide;
    if (!utf8.empty()) {
        opl::CStrConv::Utf8ToUtfW(opl::CStrA(utf8.data(), utf8.size()), wide).ThrowIfFailed();
    }
    return wide;
}

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsUnreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

} // namespace

std::optional<std::string> PercentDecode(const std::string& text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            decoded += text[at];
            continue;
        }
        // An escape needs two more characters. For "a%4", at is 1 and at + 2 equals the size 3, so
        // the result is nullopt.
        if (at + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = HexValue(text[at + 1]);
        const int low = HexValue(text[at + 2]);
        // "%00" is rejected too, so a decoded text never holds a NUL byte. "%41" gives 4 * 16 + 1
        // = 65, the character 'A'.
        if (high < 0 || low < 0 || (high == 0 && low == 0)) {
            return std::nullopt;
        }
        decoded += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return decoded;
}

std::string PercentEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // '/' is kept so path separators survive. A space (0x20) becomes "%20": the high nibble 2
        // and the low nibble 0 each index kHex.
        if (IsUnreserved(byte) || byte == '/') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::string WithoutTrailingSlash(std::string text)
{
    // The size() > 1 test keeps a lone "/", so "///" becomes "/".
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

std::optional<std::string> RelativeBelow(const std::string& path, const std::string& base)
{
    const std::string root = WithoutTrailingSlash(base);
    // An empty base matches nothing. A path shorter than root fails the compare.
    if (root.empty() || path.compare(0, root.size(), root) != 0) {
        return std::nullopt;
    }
    std::string rest = path.substr(root.size());
    if (rest.empty()) {
        return rest;
    }
    // The root "/" took the separator with it, so it is put back: "/a/b" below "/" gives "/a/b".
    if (root == "/") {
        return "/" + rest;
    }
    // This rejects a sibling that only shares a prefix, so "/Volumes/teamX" is not below
    // "/Volumes/team".
    if (rest.front() != '/') {
        return std::nullopt;
    }
    return rest;
}

bool HasDotSegment(const std::string& relative)
{
    size_t start = 0;
    // The <= also visits the empty segment after a trailing "/", and the single empty segment of
    // "". For "a/../b", true is returned at the second segment.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) {
            end = relative.size();
        }
        const std::string segment = relative.substr(start, end - start);
        if (segment == "." || segment == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace agentstandin
