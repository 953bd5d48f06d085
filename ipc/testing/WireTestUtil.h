#pragma once
// Helpers of the wire tests: byte vectors written as hex, and the info lines of a result.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/Serialize/BufferSerCtx.h"
#include "opl/errinfo/RetCode.h"

namespace wiretest {

typedef std::vector<uint8_t> Bytes;

// "00 0A ff" -> {0x00, 0x0A, 0xFF}; blanks and commas separate bytes.
inline Bytes Hex(const std::string& text)
{
    Bytes bytes;
    std::string digits;
    for (char ch : text) {
        if (ch == ' ' || ch == ',') {
            continue;
        }
        digits += ch;
        if (digits.size() == 2) {
            bytes.push_back(static_cast<uint8_t>(std::strtoul(digits.c_str(), nullptr, 16)));
            digits.clear();
        }
    }
    return bytes;
}

inline Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The bytes a context holds that were not decoded yet.
inline Bytes Held(const oipc::CBufferSerCtx& ctx)
{
    const uint8_t* data = ctx.GetData(0);
    return Bytes(data, data + ctx.DataSize());
}

inline void Fill(oipc::CBufferSerCtx& ctx, const Bytes& bytes)
{
    ctx.Encode(bytes.data(), static_cast<long>(bytes.size()));
}

// The info lines of a failed result (the lines between the braces of its dump, without
// their two-blank indent), narrowed to ASCII.
inline std::vector<std::string> InfoLines(const opl::RetCodeFull& rc)
{
    std::wstring dump = rc.Dump();
    std::vector<std::string> lines;
    size_t open = dump.find(L"{\n");
    if (open == std::wstring::npos) {
        return lines;
    }
    std::wistringstream stream(dump.substr(open + 2));
    std::wstring line;
    while (std::getline(stream, line)) {
        if (line == L"}") {
            break;
        }
        if (line.rfind(L"  ", 0) == 0) {
            line.erase(0, 2);
        }
        lines.emplace_back(line.begin(), line.end());
    }
    return lines;
}

// A context whose every Encode and Decode fails, so each caller's error frame shows.
class CFailingCtx final : public oipc::FSerializationContext {
public:
    opl::RetCodeFull Encode(const void*, long) override { return Fail(); }
    opl::RetCodeFull Decode(void*, long) override { return Fail(); }
    long BytesLeft() const override { return 1 << 20; }

private:
    static opl::RetCodeFull Fail()
    {
        opl::RetCodeFull rc(O_E_NOT_OPEN);
        rc.AddInfo("channel gone");
        return rc;
    }
};

// A context over a buffer that gives no room and shows no bytes, as a context of another
// kind: encoders and decoders take their copying roads.
class CPlainCtx final : public oipc::FSerializationContext {
public:
    opl::RetCodeFull Encode(const void* data, long size) override { return buffer.Encode(data, size); }
    opl::RetCodeFull Decode(void* data, long size) override { return buffer.Decode(data, size); }
    long BytesLeft() const override { return buffer.BytesLeft(); }

    oipc::CBufferSerCtx buffer;
};

} // namespace wiretest
