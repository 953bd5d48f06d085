/*
 * Converts between field lists and the request channel's wire line, and between paths and the file
 * hand-off string. BuildLine escapes each field and joins them with TABs; ParseLine splits at TABs
 * and decodes each field through the same percent decoder that PathFromFileServiceString uses.
 * Escapes are written in upper-case hex from one table and read back in either case. Every output
 * is written only on success, so on failure the caller's vector or string keeps what it held.
 */
#include "platform/services/RequestLine.h"

namespace platform::services {

namespace {

// Indexed by a nibble 0-15, so the byte 0x3B becomes "%3B".
constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kFilePrefix[] = "file://localhost";

// Returns -1 for anything that is not a hex digit, which DecodePercent treats as a broken escape.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Example: 0xC3 gives '%', kHex[0xC] = 'C' and kHex[0x3] = '3', so "%C3".
void AppendEscaped(std::string& out, unsigned char byte)
{
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// Decodes every "%XX" of text; false for a broken escape.
bool DecodePercent(const std::string& text, std::size_t from, std::string* bytes)
{
    // Builds into a local string and moves it out only at the end, so *bytes is untouched when an
    // escape is broken. `from` must not exceed text.size(), since the reserve subtracts it
    // unsigned.
    std::string out;
    out.reserve(text.size() - from);
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs two characters after '%'. Example: "ab%4" has size 4, and at i = 2, i +
        // 2 = 4 >= 4, so it fails.
        if (i + 2 >= text.size())
            return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        // "%c3" gives 12 * 16 + 3 = 195, the byte 0xC3.
        out += static_cast<char>(high * 16 + low);
        // Skips both digits; the loop's ++i then moves past the escape.
        i += 2;
    }
    *bytes = std::move(out);
    return true;
}

bool IsUnreservedOrSlash(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

} // namespace

std::string EscapeField(const std::string& field)
{
    std::string out;
    out.reserve(field.size());
    for (const char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        // Escaping '%' keeps decoding unambiguous. The control range covers TAB and "\n", so a
        // field never splits the line. Example: "50% off" becomes "50%25 off".
        if (byte == '%' || byte < 0x20 || byte >= 0x7F)
            AppendEscaped(out, byte);
        else
            out += c;
    }
    return out;
}

bool UnescapeField(const std::string& field, std::string* bytes)
{
    return DecodePercent(field, 0, bytes);
}

// An empty vector gives just "\n", which ParseLine refuses as an empty line.
std::string BuildLine(const std::vector<std::string>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += '\t';
        line += EscapeField(fields[i]);
    }
    line += '\n';
    return line;
}

bool ParseLine(const std::string& line, std::vector<std::string>* fields, std::string* why)
{
    // The limit is checked on the raw line, its "\n" included.
    if (line.size() > kMaxLineBytes) {
        *why = "line too long";
        return false;
    }
    std::string text = line;
    // Only one trailing "\n" is dropped; a "\r" before it stays in the last field.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (text.empty()) {
        *why = "empty line";
        return false;
    }
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = text.find('\t', start);
        // Adjacent TABs give empty fields: "verb\t\t" parses to {"verb", "", ""}.
        const std::string raw = text.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        std::string field;
        if (!UnescapeField(raw, &field)) {
            *why = "malformed escape";
            return false;
        }
        // A NUL would cut the field short wherever it becomes a C string: refused, never cut.
        if (field.find('\0') != std::string::npos) {
            *why = "NUL in a field";
            return false;
        }
        out.push_back(std::move(field));
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
    *fields = std::move(out);
    return true;
}

std::string FileServiceString(const std::string& utf8Path)
{
    std::string out = kFilePrefix;
    out.reserve(out.size() + utf8Path.size());
    for (const char c : utf8Path) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsUnreservedOrSlash(byte))
            out += c;
        else
            AppendEscaped(out, byte);
    }
    return out;
}

bool PathFromFileServiceString(const std::string& string, std::string* utf8Path)
{
    const std::string prefix = kFilePrefix;
    // A shorter string or any other prefix fails here. A match also ensures prefix.size() <=
    // string.size() for DecodePercent.
    if (string.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::string path;
    if (!DecodePercent(string, prefix.size(), &path) || path.empty() || path.find('\0') != std::string::npos)
        return false;
    *utf8Path = std::move(path);
    return true;
}

} // namespace platform::services
