/*
 * Builds the scriptable object that the browser gets for each plug-in instance and routes the
 * page's method calls and property reads to the plug-in's C functions. The browser calls through
 * pluginClass. The has-method and has-property checks look the identifier up in the tables that
 * the first allocation fetched. Invoke and get-property turn the identifier into an index, keep a
 * CBrowserCall alive for the length of the call, then switch on that index. Invoke copies string
 * arguments through CStringArgs, which checks their combined length against MaxTextBytes before it
 * copies anything.
 */
#include "safari-plugin/PluginObject.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "safari-plugin/DriveOperations.h"
#include "safari-plugin/LinkOpening.h"
#include "safari-plugin/PluginLog.h"
#include "safari-plugin/PluginModule.h"
#include "safari-plugin/PluginText.h"
#include "safari-plugin/PluginThreads.h"

namespace {

// The order must match pluginMethodIdentifierNames, because IndexOf returns a position in the
// identifier array and that position is then used as an EMethod.
enum EMethod {
    kConnectAndOpenApp,
    kConnectAndOpenAppOrOpenNatively,
    kOpenByShellExecute,
    kConnectAndOpenAppCookie,
    kMountDrive,
    kUnmountDrive,
    kIsDriveBusy,
    kForceUnmountDrive,
    kMethodCount
};

// Same order as pluginPropertyIdentifierNames; kClientVersion is served by the default branch of
// pluginGetProperty.
enum EProperty {
    kIsClientRunning,
    kIsMattachAvailable,
    kIsServiceReady,
    kIsMountDriveAvailable,
    kClientVersion,
    kPropertyCount
};

const NPUTF8* pluginMethodIdentifierNames[kMethodCount] = {
    "ConnectAndOpenApp",  "ConnectAndOpenAppOrOpenNatively",
    "OpenByShellExecute", "ConnectAndOpenAppCookie",
    "MountDrive",         "UnmountDrive",
    "IsDriveBusy",        "ForceUnmountDrive",
};

const NPUTF8* pluginPropertyIdentifierNames[kPropertyCount] = {
    "IsClientRunning", "IsMattachAvailable", "IsServiceReady", "IsMountDriveAvailable", "ClientVersion",
};

// Fetched once, by the first object made, on the browser's thread; never refreshed.
NPIdentifier pluginMethodIdentifiers[kMethodCount];
NPIdentifier pluginPropertyIdentifiers[kPropertyCount];
bool identifiersInitialized = false;

void initializeIdentifiers()
{
    browser->getstringidentifiers(pluginPropertyIdentifierNames, kPropertyCount, pluginPropertyIdentifiers);
    browser->getstringidentifiers(pluginMethodIdentifierNames, kMethodCount, pluginMethodIdentifiers);
}

// The index of name in identifiers, or -1.
int IndexOf(const NPIdentifier* identifiers, int count, NPIdentifier name)
{
    for (int index = 0; index < count; ++index) {
        if (identifiers[index] == name) {
            return index;
        }
    }
    return -1;
}

void SetBool(NPVariant* result, bool value)
{
    result->type = NPVariantType_Bool;
    result->value.boolValue = value;
}

void SetInt(NPVariant* result, int32_t value)
{
    result->type = NPVariantType_Int32;
    result->value.intValue = value;
}

// A text whose bytes hold a NUL: a C string of it would end there, and hand on another text.
bool HoldsNul(const NPString& string)
{
    // The scan covers UTF8Length bytes. A null pointer counts as holding no NUL;
    // newCStringFromNPVariant rejects a null pointer with a nonzero length on its own.
    return string.UTF8Characters != nullptr && std::memchr(string.UTF8Characters, '\0', string.UTF8Length) != nullptr;
}

// The string arguments first to last, as C strings; freed with the object.
class CStringArgs {
public:
    CStringArgs() = default;
    CStringArgs(const CStringArgs&) = delete;
    CStringArgs& operator=(const CStringArgs&) = delete;
    ~CStringArgs()
    {
        for (int index = 0; index < m_count; ++index) {
            std::free(m_texts[index]);
        }
    }

    // False when one of the first count arguments is no string, or holds a NUL or cannot be
    // copied. Their lengths are checked before any text is read: when together they are longer
    // than one call can carry (each further text with its length word), none is read or copied
    // and TooLong() is true.
    bool Take(const NPVariant* args, int count)
    {
        // At most five texts are kept, the most any method takes (MountDrive), so the fixed array
        // cannot overflow whatever count a caller passes.
        count = count < kMax ? count : kMax;
        std::uint64_t total = 0;
        for (int index = 0; index < count; ++index) {
            if (args[index].type != NPVariantType_String) {
                return false;
            }
            // Example: texts of 10 and 20 bytes give 10 + 20 + 4 = 34, since only texts after the
            // first carry a length word. The sum is 64-bit so that five lengths cannot overflow
            // it.
            total += args[index].value.stringValue.UTF8Length + (index > 0 ? kLengthWordBytes : 0);
        }
        m_tooLong = total > npmaem::MaxTextBytes();
        // When the texts are too long this loop never runs: m_count stays 0 and Take still returns
        // true, so callers must test TooLong() before reading any text.
        for (int index = 0; index < count && !m_tooLong; ++index) {
            char* text = newCStringFromNPVariant(&args[index]);
            if (text == nullptr) {
                return false;
            }
            // m_count grows only after a successful copy, so the destructor frees exactly the
            // copies made, even when a later copy fails.
            m_texts[m_count++] = text;
        }
        return true;
    }
    bool TooLong() const { return m_tooLong; }
    const char* operator[](int index) const { return m_texts[index]; }

private:
    static constexpr int kMax = 5;
    static constexpr std::uint64_t kLengthWordBytes = 4;
    char* m_texts[kMax] = {};
    int m_count = 0;
    bool m_tooLong = false;
};

// A text too long for any call gets the answer that the method's function gives a text it
// refuses.
bool AnswerTooLong(int method, NPVariant* result)
{
    // MountDrive answers an int, so its refusal is -1. The others answer a bool: false, except
    // IsDriveBusy, whose refusal is true.
    if (method == kMountDrive) {
        SetInt(result, -1);
    } else {
        SetBool(result, method == kIsDriveBusy); // busy is the busy test's failure answer
    }
    return true;
}

bool InvokeMethod(int method, const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    // One holder serves every case. Its texts are freed when InvokeMethod returns, so a called
    // function that kept a pointer past the call would hold freed memory.
    CStringArgs texts;
    switch (method) {
    case kConnectAndOpenApp:
    case kConnectAndOpenAppOrOpenNatively:
    case kOpenByShellExecute:
        // Returning false leaves result unset and reports the call as failed; a refused but
        // well-formed call instead gets a normal answer through AnswerTooLong.
        if (argCount < 1 || !texts.Take(args, 1)) {
            return false;
        }
        if (texts.TooLong()) {
            return AnswerTooLong(method, result);
        }
        SetBool(result, method == kConnectAndOpenApp ? ConnectAndOpenApp(texts[0], nullptr, nullptr)
                        : method == kConnectAndOpenAppOrOpenNatively
                            ? ConnectAndOpenAppOrOpenNatively(texts[0], nullptr, nullptr)
                            : OpenByShellExecute(texts[0]));
        return true;
    case kConnectAndOpenAppCookie:
        // Runs the same function as ConnectAndOpenAppOrOpenNatively, but passes the second and
        // third texts where the one-argument methods pass null.
        if (argCount < 3 || !texts.Take(args, 3)) {
            return false;
        }
        if (texts.TooLong()) {
            return AnswerTooLong(method, result);
        }
        SetBool(result, ConnectAndOpenAppOrOpenNatively(texts[0], texts[1], texts[2]));
        return true;
    case kMountDrive:
        // The bool at index 5 is checked only after the five strings are copied; if it has the
        // wrong type, CStringArgs's destructor frees those copies.
        if (argCount < 6 || !texts.Take(args, 5) || args[5].type != NPVariantType_Bool) {
            return false;
        }
        if (texts.TooLong()) {
            return AnswerTooLong(method, result);
        }
        SetInt(result, MountDrive(texts[0], texts[1], texts[2], texts[3], texts[4], args[5].value.boolValue));
        return true;
    case kUnmountDrive:
    case kIsDriveBusy:
    case kForceUnmountDrive:
        if (argCount < 2 || !texts.Take(args, 2)) {
            return false;
        }
        if (texts.TooLong()) {
            return AnswerTooLong(method, result);
        }
        SetBool(result, method == kUnmountDrive  ? UnmountDrive(texts[0], texts[1])
                        : method == kIsDriveBusy ? IsDriveBusy(texts[0], texts[1])
                                                 : ForceUnmountDrive(texts[0], texts[1]));
        return true;
    default:
        return false;
    }
}

NPObject* pluginAllocate(NPP npp, NPClass*)
{
    xlog(7, "pluginAllocate");
    // The flag is set before the fetch, and no lock guards it.
    if (!identifiersInitialized) {
        identifiersInitialized = true;
        initializeIdentifiers();
    }
    // Allocated with malloc and zeroed so that pluginDeallocate can release it with free. The
    // browser fills in the header's class and reference count after this returns.
    PluginObject* object = static_cast<PluginObject*>(std::malloc(sizeof(PluginObject)));
    if (object == nullptr) {
        return nullptr;
    }
    std::memset(object, 0, sizeof(PluginObject));
    object->npp = npp;
    // header is the first member, so its address is the object's address; pluginDeallocate frees
    // that same pointer.
    return &object->header;
}

void pluginDeallocate(NPObject* object)
{
    xlog(7, "pluginDeallocate");
    std::free(object);
}

// Nothing to release here, since the object keeps only npp.
void pluginInvalidate(NPObject*)
{
}

bool pluginHasMethod(NPObject*, NPIdentifier name)
{
    return IndexOf(pluginMethodIdentifiers, kMethodCount, name) >= 0;
}

bool pluginHasProperty(NPObject*, NPIdentifier name)
{
    return IndexOf(pluginPropertyIdentifiers, kPropertyCount, name) >= 0;
}

bool pluginInvoke(NPObject*, NPIdentifier name, const NPVariant* args, uint32_t argCount, NPVariant* result)
{
    const int method = IndexOf(pluginMethodIdentifiers, kMethodCount, name);
    // An unknown name, a null result, or null args with a positive count fails before any argument
    // is read.
    if (method < 0 || result == nullptr || (argCount > 0 && args == nullptr)) {
        return false;
    }
    xlog(7, "pluginInvoke %s", pluginMethodIdentifierNames[method]);
    // This lives until InvokeMethod returns, so every connect made during the call fails a full
    // queue at once. Any worker waiting for room gives way meanwhile.
    const npmaem::CBrowserCall browserCall;
    return InvokeMethod(method, args, argCount, result);
}

bool pluginInvokeDefault(NPObject*, const NPVariant*, uint32_t, NPVariant*)
{
    return false;
}

bool pluginGetProperty(NPObject*, NPIdentifier name, NPVariant* result)
{
    const int property = IndexOf(pluginPropertyIdentifiers, kPropertyCount, name);
    if (property < 0 || result == nullptr) {
        return false;
    }
    xlog(7, "pluginGetProperty %s", pluginPropertyIdentifierNames[property]);
    // Same as in pluginInvoke: the property functions run under the browser call's no-wait rule.
    const npmaem::CBrowserCall browserCall;
    switch (property) {
    case kIsClientRunning:
        SetBool(result, IsClientRunning());
        break;
    case kIsMattachAvailable:
        SetBool(result, IsMattachAvailable());
        break;
    case kIsServiceReady:
        SetBool(result, IsServiceReady());
        break;
    case kIsMountDriveAvailable:
        SetBool(result, IsMountDriveAvailable());
        break;
    // Only kClientVersion reaches here, because the index was checked against kPropertyCount
    // above.
    default:
        SetInt(result, GetClientVersion());
        break;
    }
    return true;
}

// Every property is read-only, so any write is refused.
bool pluginSetProperty(NPObject*, NPIdentifier, const NPVariant*)
{
    return false;
}

NPClass pluginClass = {
    NP_CLASS_STRUCT_VERSION,
    pluginAllocate,
    pluginDeallocate,
    pluginInvalidate,
    pluginHasMethod,
    pluginInvoke,
    pluginInvokeDefault,
    pluginHasProperty,
    pluginGetProperty,
    pluginSetProperty,
    nullptr,
    nullptr,
    nullptr,
};

} // namespace

NPClass* getPluginClass()
{
    return &pluginClass;
}

extern "C" char* newCStringFromNPVariant(const NPVariant* variant)
{
    if (variant == nullptr || variant->type != NPVariantType_String) {
        return nullptr;
    }
    const NPString& string = variant->value.stringValue;
    // A null pointer is accepted only with length 0, and yields an empty string. A text such as
    // "a", NUL, "b" yields null rather than being cut short.
    if ((string.UTF8Characters == nullptr && string.UTF8Length > 0) || HoldsNul(string)) {
        return nullptr;
    }
    // Length plus one is computed in size_t to leave room for the terminator; for length 0 the
    // buffer holds only the NUL.
    char* copy = static_cast<char*>(std::malloc(static_cast<std::size_t>(string.UTF8Length) + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    if (string.UTF8Length > 0) {
        std::memcpy(copy, string.UTF8Characters, string.UTF8Length);
    }
    copy[string.UTF8Length] = '\0';
    return copy;
}
