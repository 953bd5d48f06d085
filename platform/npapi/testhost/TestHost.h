#pragma once
// A fake browser for the plug-in's tests: loads the module by path, hands it a function table of
// its own, answers the capability queries and the user agent from a script, counts the retains
// and releases of every scriptable object, interns string identifiers, and drives instances,
// properties and method calls. Each browser call the module makes is recorded as a line
// "npn <call> <args>". One host at a time per process (the module's callbacks carry no context).

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/npapi/npapi.h"
#include "platform/record/Record.h"

namespace npapi::testhost {

struct SHostScript {
    uint16_t minorVersion = 27;
    // The answers to the capability queries; nullopt: the query fails.
    std::optional<bool> coreGraphics = true;
    std::optional<bool> cocoa = true;
    // nullopt: the browser gives no user agent.
    std::optional<std::string> userAgent =
        std::string("Mozilla/5.0 (Macintosh) AppleWebKit/534.57.2 (KHTML, like Gecko) Safari/534.57.2");
};

using Attributes = std::vector<std::pair<const char*, const char*>>;

// Variants a test hands to the object; strings point into the caller's text.
NPVariant StringVariant(const std::string& text);
NPVariant BoolVariant(bool value);
NPVariant IntVariant(int32_t value);
// "bool true", "int 7", "string text", "void", ...
std::string Describe(const NPVariant& variant);

class CTestHost {
public:
    explicit CTestHost(platform::record::Recorder& recorder);
    ~CTestHost();
    CTestHost(const CTestHost&) = delete;
    CTestHost& operator=(const CTestHost&) = delete;

    // dlopen and the four entry points; false with the reason.
    bool Load(const std::string& path, std::string* why);
    // The entry points of a plug-in linked into this program.
    void Attach(NP_InitializeFunc initialize, NP_GetEntryPointsFunc getEntryPoints, NP_ShutdownFunc shutdown,
                NP_GetMIMEDescriptionFunc mimeDescription);
    void SetScript(const SHostScript& script) { m_script = script; }

    NPError Initialize();
    // Asks for the module's table with the full size; Funcs() then holds it.
    NPError LoadEntryPoints();
    NPError GetEntryPoints(NPPluginFuncs* table) { return m_getEntryPoints(table); }
    NPError Shutdown() { return m_shutdown(); }
    const char* MimeDescription() { return m_mimeDescription(); }
    const NPPluginFuncs& Funcs() const { return m_funcs; }

    NPError New(NPP instance, const Attributes& attributes);
    // argn and argv as given, argc as given.
    NPError NewRaw(NPP instance, int16_t argc, char** argn, char** argv);
    NPError Destroy(NPP instance);
    // NPP_GetValue of the scriptable object; the error in *error.
    NPObject* ScriptableObject(NPP instance, NPError* error);

    NPIdentifier Identifier(const std::string& name);
    bool HasMethod(NPObject* object, const std::string& name);
    bool HasProperty(NPObject* object, const std::string& name);
    bool Invoke(NPObject* object, const std::string& name, const std::vector<NPVariant>& args, NPVariant* result);
    bool GetProperty(NPObject* object, const std::string& name, NPVariant* result);
    bool SetProperty(NPObject* object, const std::string& name, const NPVariant& value);
    bool InvokeDefault(NPObject* object);

    // Releases an object the host handed to the caller (as a page drops it).
    void Release(NPObject* object);
    // Objects made and not yet freed.
    int LiveObjects() const { return static_cast<int>(m_objects.size()); }
    // The reference count of a live object; 0 for one that is gone.
    uint32_t Count(NPObject* object) const;
    // How often the module asked for a list of identifiers.
    int IdentifierRequests() const { return m_identifierRequests; }

private:
    static CTestHost* Current();
    static const char* UserAgent(NPP instance);
    static NPError GetValue(NPP instance, NPNVariable variable, void* value);
    static NPError SetValue(NPP instance, NPPVariable variable, void* value);
    static NPIdentifier GetStringIdentifier(const NPUTF8* name);
    static void GetStringIdentifiers(const NPUTF8** names, int32_t count, NPIdentifier* identifiers);
    static NPObject* CreateObject(NPP instance, NPClass* objectClass);
    static NPObject* RetainObject(NPObject* object);
    static void ReleaseObject(NPObject* object);
    static void ReleaseVariantValue(NPVariant* variant);

    void Record(const std::string& call, std::initializer_list<std::string_view> fields);

    platform::record::Recorder& m_recorder;
    SHostScript m_script;
    void* m_module = nullptr;
    NP_InitializeFunc m_initialize = nullptr;
    NP_GetEntryPointsFunc m_getEntryPoints = nullptr;
    NP_ShutdownFunc m_shutdown = nullptr;
    NP_GetMIMEDescriptionFunc m_mimeDescription = nullptr;
    NPNetscapeFuncs m_table{};
    NPPluginFuncs m_funcs{};
    std::map<NPObject*, NPClass*> m_objects;
    int m_identifierRequests = 0;
};

} // namespace npapi::testhost
