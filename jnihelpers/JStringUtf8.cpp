/*
 * Converts a Java string to UTF-8. It copies the string's UTF-16 units out with GetStringRegion,
 * joins each high-low surrogate pair into one code point, and feeds every code point to the base
 * library's UTF-8 encoder, whose sink appends bytes to a local std::string. The result is moved
 * into the caller's string only after every unit has converted, so any refusal leaves that string
 * untouched.
 */
#include "jnihelpers/JStringUtf8.h"

#include <new>
#include <vector>

#include "opl/encode/Utf.h"

namespace jnih {

namespace {

// The destination of the base library's UTF-8 encoder: bytes appended to a std::string.
struct CStdStringSink {
    using TUnit = char;
    std::string* out;
    void Append(char unit) { out->push_back(unit); }
};

using CUtf8Encoder = opl::utf::CEncodeUtf8T<opl::utf::CDestinationStrT<CStdStringSink>>;

} // namespace

EJStringUtf8 JStringToUtf8(JNIEnv* env, jstring s, std::string& utf8, bool keepNul)
{
    if (s == nullptr)
        return EJStringUtf8::kNull;
    try {
        const jsize length = env->GetStringLength(s);
        std::vector<jchar> units(static_cast<std::size_t>(length));
        env->GetStringRegion(s, 0, length, units.data());
        if (env->ExceptionCheck())
            return EJStringUtf8::kFailed;
        std::string out;
        out.reserve(units.size());
        CStdStringSink sink{&out};
        CUtf8Encoder encoder;
        encoder.SetDestination(sink);
        for (std::size_t i = 0; i < units.size(); ++i) {
            int cp = units[i];
            if (cp == 0 && !keepNul)
                return EJStringUtf8::kHoldsNul;
            // A pair such as 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and ++i
            // consumes the low unit.
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF)
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
            if (encoder.Put(cp) != 0) // the encoder refuses surrogates: here only lone ones
                return EJStringUtf8::kIllFormed;
        }
        utf8 = std::move(out);
        return EJStringUtf8::kOk;
    } catch (const std::bad_alloc&) {
        return EJStringUtf8::kFailed;
    }
}

} // namespace jnih
