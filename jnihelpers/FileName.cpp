/*
 * Converts between Java strings and native file-name bytes in the JVM's file-name charset (the
 * sun.jnu.encoding property). Charset looks that charset up once, on its first call, and keeps the
 * global references and method IDs in an SCharset that is never freed. g_loaded publishes it to
 * FileNameCharset. A UTF-8 charset is handled natively by JStringToUtf8 and a strict decoder. Any
 * other charset goes through a CharsetEncoder or CharsetDecoder, which refuse text they cannot
 * carry. Outcomes come back as EFileName: kUnmappable for refused text, kHoldsNul for an encoded
 * NUL, and kFailed otherwise, possibly with a Java exception pending.
 */
#include "jnihelpers/FileName.h"

#include <atomic>
#include <climits>
#include <memory>
#include <new>

#include "jnihelpers/JStringUtf8.h"
#include "jnihelpers/Utf8ByteSource.h"
#include "opl/encode/Utf.h"

namespace jnih {

namespace {

// The JVM's file-name charset and what its conversions call. The references are global and
// kept for the library's life; the JVM drops them at its end.
struct SCharset {
    // Holds the canonical charset name once the charset is usable. For UTF-8 only this and utf8
    // are set, and the references and IDs stay null.
    std::string name; // empty: the charset could not be had
    bool utf8 = false;
    jobject charset = nullptr;
    jclass charBuffer = nullptr;
    jclass byteBuffer = nullptr;
    jclass codingError = nullptr;
    jmethodID newEncoder = nullptr;
    jmethodID newDecoder = nullptr;
    jmethodID encode = nullptr;
    jmethodID decode = nullptr;
    jmethodID wrapChars = nullptr;
    jmethodID wrapBytes = nullptr;
    jmethodID remaining = nullptr;
    jmethodID getBytes = nullptr;
    jmethodID toString = nullptr;
};

// Stored with release semantics only after Read finishes, and loaded with acquire, so a reader
// sees a fully filled struct. It stays null if the local frame could not be pushed.
std::atomic<const SCharset*> g_loaded{nullptr};

// A JNI call's answer, or false with its exception cleared: no call may follow with one pending.
template <class T>
bool Had(JNIEnv* env, T value)
{
    // A null value or a pending exception both count as failure. The exception is cleared either
    // way, so the next JNI call is legal.
    if (value != nullptr && !env->ExceptionCheck())
        return true;
    env->ExceptionClear();
    return false;
}

// Promotes the class to a global reference and drops the local one. Any failure gives null.
jclass GlobalClass(JNIEnv* env, const char* name)
{
    jclass local = env->FindClass(name);
    if (!Had(env, local))
        return nullptr;
    auto global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return Had(env, global) ? global : nullptr;
}

// The encoders and decoders come from Charset.newEncoder and newDecoder, whose default action on
// malformed input and unmappable characters is to report them: the refusal that the JVM's own
// conversion (String.getBytes, new String) replaces by '?' or U+FFFD.
bool ReadMethods(JNIEnv* env, jclass charsetClass, SCharset& c)
{
    c.charBuffer = GlobalClass(env, "java/nio/CharBuffer");
    c.byteBuffer = GlobalClass(env, "java/nio/ByteBuffer");
    c.codingError = GlobalClass(env, "java/nio/charset/CharacterCodingException");
    jclass encoderClass = env->FindClass("java/nio/charset/CharsetEncoder");
    // The decoder class is looked up only when the encoder class was found, so no lookup runs with
    // an exception pending.
    jclass decoderClass = Had(env, encoderClass) ? env->FindClass("java/nio/charset/CharsetDecoder") : nullptr;
    if (c.charBuffer == nullptr || c.byteBuffer == nullptr || c.codingError == nullptr || !Had(env, decoderClass))
        return false;
    bool found = true;
    // After the first failed lookup the rest are skipped and their IDs stay null. found tells
    // whether every lookup succeeded.
    const auto lookUp = [&](jmethodID& id, jclass cls, const char* name, const char* sig, bool isStatic) {
        if (found) {
            id = isStatic ? env->GetStaticMethodID(cls, name, sig) : env->GetMethodID(cls, name, sig);
            found = Had(env, id);
        }
    };
    lookUp(c.newEncoder, charsetClass, "newEncoder", "()Ljava/nio/charset/CharsetEncoder;", false);
    lookUp(c.newDecoder, charsetClass, "newDecoder", "()Ljava/nio/charset/CharsetDecoder;", false);
    lookUp(c.encode, encoderClass, "encode", "(Ljava/nio/CharBuffer;)Ljava/nio/ByteBuffer;", false);
    lookUp(c.decode, decoderClass, "decode", "(Ljava/nio/ByteBuffer;)Ljava/nio/CharBuffer;", false);
    lookUp(c.wrapChars, c.charBuffer, "wrap", "(Ljava/lang/CharSequence;)Ljava/nio/CharBuffer;", true);
    lookUp(c.wrapBytes, c.byteBuffer, "wrap", "([B)Ljava/nio/ByteBuffer;", true);
    lookUp(c.remaining, c.byteBuffer, "remaining", "()I", false);
    lookUp(c.getBytes, c.byteBuffer, "get", "([B)Ljava/nio/ByteBuffer;", false);
    lookUp(c.toString, c.charBuffer, "toString", "()Ljava/lang/String;", false);
    return found;
}

// System.getProperty("sun.jnu.encoding") as a Charset; its canonical name tells UTF-8 apart.
void Read(JNIEnv* env, SCharset& c)
{
    // Each step runs only when the one before gave a value. The first failure makes the rest of
    // the chain null, and the function returns with name empty.
    jclass system = env->FindClass("java/lang/System");
    jmethodID getProperty =
        Had(env, system) ? env->GetStaticMethodID(system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;")
                         : nullptr;
    jstring key = Had(env, getProperty) ? env->NewStringUTF("sun.jnu.encoding") : nullptr;
    auto value = Had(env, key) ? static_cast<jstring>(env->CallStaticObjectMethod(system, getProperty, key)) : nullptr;
    jclass charsetClass = Had(env, value) ? env->FindClass("java/nio/charset/Charset") : nullptr;
    jmethodID forName =
        Had(env, charsetClass)
            ? env->GetStaticMethodID(charsetClass, "forName", "(Ljava/lang/String;)Ljava/nio/charset/Charset;")
            : nullptr;
    jobject charset = Had(env, forName) ? env->CallStaticObjectMethod(charsetClass, forName, value) : nullptr;
    jmethodID nameOf = Had(env, charset) ? env->GetMethodID(charsetClass, "name", "()Ljava/lang/String;") : nullptr;
    auto name = Had(env, nameOf) ? static_cast<jstring>(env->CallObjectMethod(charset, nameOf)) : nullptr;
    if (!Had(env, name))
        return;
    std::string canonical;
    // A name that cannot be read as UTF-8 leaves the charset unusable.
    if (JStringToUtf8(env, name, canonical) != EJStringUtf8::kOk) {
        env->ExceptionClear();
        return;
    }
    // UTF-8 is converted natively, so no Java objects or methods are kept for it.
    if (canonical == "UTF-8") {
        c.utf8 = true;
        c.name = canonical;
        return;
    }
    // name is set only when the charset and every class and method were found, so a partial read
    // leaves the charset unusable.
    c.charset = env->NewGlobalRef(charset);
    if (Had(env, c.charset) && ReadMethods(env, charsetClass, c))
        c.name = canonical;
}

const SCharset* Charset(JNIEnv* env)
{
    // A function-local static is initialized once, even with concurrent callers, using the first
    // caller's env. The pushed frame of 32 holds the local references made by Read, and popping it
    // frees them.
    static const SCharset* const charset = [env]() -> const SCharset* {
        auto* c = new (std::nothrow) SCharset;
        if (c == nullptr || env->PushLocalFrame(32) != JNI_OK) {
            env->ExceptionClear();
            return c;
        }
        Read(env, *c);
        env->PopLocalFrame(nullptr);
        g_loaded.store(c, std::memory_order_release);
        return c;
    }();
    // Gives null both when the struct could not be allocated and when no usable charset was read,
    // so callers check only for null.
    return charset != nullptr && !charset->name.empty() ? charset : nullptr;
}

// The pending exception as kUnmappable when the charset refused the text (it is cleared then),
// else kFailed with it raised again.
EFileName Refusal(JNIEnv* env, const SCharset& c)
{
    // With no exception pending, the failure has no Java cause and counts as kFailed.
    jthrowable thrown = env->ExceptionOccurred();
    if (thrown == nullptr)
        return EFileName::kFailed;
    env->ExceptionClear();
    // Malformed or unmappable input is reported through CharacterCodingException subclasses, so
    // the exception is swallowed as a refusal.
    if (env->IsInstanceOf(thrown, c.codingError))
        return EFileName::kUnmappable;
    // Any other exception is raised again, so it reaches the Java caller.
    env->Throw(thrown);
    return EFileName::kFailed;
}

EFileName Encode(JNIEnv* env, const SCharset& c, jstring s, std::string& bytes)
{
    // All local references made below live in this frame and go when it is popped at the end.
    if (env->PushLocalFrame(8) != JNI_OK)
        return EFileName::kFailed;
    EFileName result = EFileName::kFailed;
    jobject encoder = env->CallObjectMethod(c.charset, c.newEncoder);
    jobject chars = !env->ExceptionCheck() ? env->CallStaticObjectMethod(c.charBuffer, c.wrapChars, s) : nullptr;
    jobject encoded = !env->ExceptionCheck() ? env->CallObjectMethod(encoder, c.encode, chars) : nullptr;
    // Each call runs only while no exception is pending. The first exception stops the chain and
    // is classified below.
    const jint length = !env->ExceptionCheck() ? env->CallIntMethod(encoded, c.remaining) : 0;
    jbyteArray array = !env->ExceptionCheck() ? env->NewByteArray(length) : nullptr;
    if (array != nullptr)
        env->CallObjectMethod(encoded, c.getBytes, array);
    if (env->ExceptionCheck()) {
        result = Refusal(env, c);
    } else {
        try {
            // A NUL inside the encoded name gives kHoldsNul and leaves bytes unchanged. Only kOk
            // writes bytes, and bad_alloc leaves kFailed with nothing pending.
            std::string out(static_cast<std::size_t>(length), '\0');
            env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(out.data()));
            result = out.find('\0') != std::string::npos ? EFileName::kHoldsNul : EFileName::kOk;
            if (result == EFileName::kOk)
                bytes = std::move(out);
        } catch (const std::bad_alloc&) {
        }
    }
    env->PopLocalFrame(nullptr);
    return result;
}

jstring Decode(JNIEnv* env, const SCharset& c, const char* bytes, std::size_t length, EFileName& why)
{
    why = EFileName::kFailed;
    // jsize is a 32-bit int, so a longer name cannot become a Java array.
    if (length > static_cast<std::size_t>(INT_MAX) || env->PushLocalFrame(8) != JNI_OK)
        return nullptr;
    const auto n = static_cast<jsize>(length);
    jbyteArray array = env->NewByteArray(n);
    if (array != nullptr)
        env->SetByteArrayRegion(array, 0, n, reinterpret_cast<const jbyte*>(bytes));
    jobject in = !env->ExceptionCheck() ? env->CallStaticObjectMethod(c.byteBuffer, c.wrapBytes, array) : nullptr;
    jobject decoder = !env->ExceptionCheck() ? env->CallObjectMethod(c.charset, c.newDecoder) : nullptr;
    jobject chars = !env->ExceptionCheck() ? env->CallObjectMethod(decoder, c.decode, in) : nullptr;
    jobject text = !env->ExceptionCheck() ? env->CallObjectMethod(chars, c.toString) : nullptr;
    if (env->ExceptionCheck()) {
        why = Refusal(env, c);
        text = nullptr;
    } else {
        why = EFileName::kOk;
    }
    // PopLocalFrame frees the frame and returns text as a new local reference in the caller's
    // frame, or null after a refusal.
    return static_cast<jstring>(env->PopLocalFrame(text));
}

// UTF-8 strictly: any ill-formed part (an overlong form, a surrogate, a value above U+10FFFF)
// is refused, where the JVM would put U+FFFD.
jstring DecodeUtf8(JNIEnv* env, const char* bytes, std::size_t length, EFileName& why)
{
    why = EFileName::kFailed;
    if (length > static_cast<std::size_t>(INT_MAX))
        return nullptr;
    // The +1 keeps the allocation non-empty for a zero-length name.
    std::unique_ptr<jchar[]> units(new (std::nothrow) jchar[length + 1]); // never more units than bytes
    if (!units)
        return nullptr;
    opl::utf::CDecodeUtf8T<CUtf8ByteSource> decoder;
    decoder.SetSource(reinterpret_cast<const unsigned char*>(bytes), length);
    std::size_t n = 0;
    while (!decoder.AtEnd()) {
        const int cp = decoder.Get();
        // A negative value from the decoder is taken as ill-formed input, and the whole name is
        // refused.
        if (cp < 0) {
            why = EFileName::kUnmappable;
            return nullptr;
        }
        // A code point above the BMP becomes a surrogate pair. For example, U+1F600 gives 0xF600,
        // then 0xD800|0x3D = 0xD83D and 0xDC00|0x200 = 0xDE00.
        if (cp >= 0x10000) {
            units[n++] = static_cast<jchar>(0xD800 | ((cp - 0x10000) >> 10));
            units[n++] = static_cast<jchar>(0xDC00 | ((cp - 0x10000) & 0x3FF));
        } else {
            units[n++] = static_cast<jchar>(cp);
        }
    }
    // If NewString fails, why stays kFailed.
    jstring text = env->NewString(units.get(), static_cast<jsize>(n));
    if (text != nullptr)
        why = EFileName::kOk;
    return text;
}

} // namespace

jint LoadFileNameCharset(JavaVM* vm)
{
    JNIEnv* env = nullptr;
    // Fails only when no env can be had. A missing charset still returns JNI_VERSION_1_6 and shows
    // later as kFailed.
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK)
        return JNI_ERR;
    (void)Charset(env);
    return JNI_VERSION_1_6;
}

const std::string& FileNameCharset()
{
    // An empty name means the charset is not loaded yet or not usable.
    static const std::string kNone;
    const SCharset* c = g_loaded.load(std::memory_order_acquire);
    return c != nullptr ? c->name : kNone;
}

EFileName JStringToFileName(JNIEnv* env, jstring s, std::string& bytes)
{
    // A null string is answered without touching the JVM.
    if (s == nullptr)
        return EFileName::kNull;
    const SCharset* c = Charset(env);
    if (c == nullptr)
        return EFileName::kFailed;
    if (!c->utf8)
        return Encode(env, *c, s, bytes);
    // Maps the UTF-8 outcome onto the file-name codes. Ill-formed text becomes kUnmappable, the
    // same code a non-UTF-8 charset gives when it refuses.
    switch (JStringToUtf8(env, s, bytes)) {
    case EJStringUtf8::kOk:
        return EFileName::kOk;
    case EJStringUtf8::kNull:
        return EFileName::kNull;
    case EJStringUtf8::kHoldsNul:
        return EFileName::kHoldsNul;
    case EJStringUtf8::kIllFormed:
        return EFileName::kUnmappable;
    case EJStringUtf8::kFailed:
        break;
    }
    return EFileName::kFailed;
}

jstring FileNameToJString(JNIEnv* env, const char* bytes, std::size_t length, EFileName* why)
{
    // kFailed remains when no usable charset exists. why is optional.
    EFileName result = EFileName::kFailed;
    jstring text = nullptr;
    if (bytes == nullptr)
        bytes = ""; // an empty name may come without a buffer
    // A UTF-8 charset decodes natively and strictly, and any other goes through the JVM's decoder.
    if (const SCharset* c = Charset(env); c != nullptr)
        text = c->utf8 ? DecodeUtf8(env, bytes, length, result) : Decode(env, *c, bytes, length, result);
    if (why != nullptr)
        *why = result;
    return text;
}

} // namespace jnih
