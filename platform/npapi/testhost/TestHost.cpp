/*
 * Implements the fake browser by routing calls in both directions through one host object. The
 * constructor makes the host current and fills the function table with its static callbacks. Those
 * callbacks find the host again through Current(), record each call, and keep m_objects in step
 * with object creation and final release. Entry points come from Load or Attach; then Initialize
 * hands the table to the module and LoadEntryPoints fills m_funcs. Both must run before New,
 * Destroy or ScriptableObject, which call through m_funcs. The property and method helpers call
 * straight through the object's own NPClass.
 */
#include "platform/npapi/testhost/TestHost.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

namespace npapi::testhost {

namespace {

// The host that the static callbacks act on; the module's calls carry no pointer back to it.
CTestHost* s_current = nullptr;

// Interned for the whole process: a module keeps the identifiers it was given once.
NPIdentifier Intern(const std::string& name)
{
    // Allocated once and never deleted, so identifiers stay valid even during static destruction
    // at exit.
    static std::mutex* const s_lock = new std::mutex();
    static std::set<std::string>* const s_names = new std::set<std::string>();
    std::lock_guard<std::mutex> guard(*s_lock);
    // A std::set never moves its nodes, so the c_str of an interned name stays put; asking twice
    // for "foo" returns the same pointer, which is how identifiers compare equal.
    const std::string& interned = *s_names->insert(name).first;
    return const_cast<char*>(interned.c_str());
}

} // namespace

NPVariant StringVariant(const std::string& text)
{
    NPVariant variant{};
    variant.type = NPVariantType_String;
    // No copy is made: the variant points into text, which must outlive it.
    variant.value.stringValue.UTF8Characters = text.data();
    variant.value.stringValue.UTF8Length = static_cast<uint32_t>(text.size());
    return variant;
}

NPVariant BoolVariant(bool value)
{
    NPVariant variant{};
    variant.type = NPVariantType_Bool;
    variant.value.boolValue = value;
    return variant;
}

NPVariant IntVariant(int32_t value)
{
    NPVariant variant{};
    variant.type = NPVariantType_Int32;
    variant.value.intValue = value;
    return variant;
}

std::string Describe(const NPVariant& variant)
{
    switch (variant.type) {
    case NPVariantType_Void:
        return "void";
    case NPVariantType_Null:
        return "null";
    case NPVariantType_Bool:
        return variant.value.boolValue ? "bool true" : "bool false";
    case NPVariantType_Int32:
        return "int " + std::to_string(variant.value.intValue);
    case NPVariantType_Double:
        // std::to_string prints six decimals, so 1.5 reads "double 1.500000".
        return "double " + std::to_string(variant.value.doubleValue);
    case NPVariantType_String:
        return "string " + std::string(variant.value.stringValue.UTF8Characters, variant.value.stringValue.UTF8Length);
    default:
        // Object variants and any type not listed above land here.
        return "object";
    }
}

CTestHost::CTestHost(platform::record::Recorder& recorder) : m_recorder(recorder)
{
    // A newer host replaces an older one as the target of every callback.
    s_current = this;
    // Only these nine slots are filled; the rest stay null from the value-initialized table. The
    // version is set later, from the script.
    m_table.size = sizeof(NPNetscapeFuncs);
    m_table.uagent = &CTestHost::UserAgent;
    m_table.getvalue = &CTestHost::GetValue;
    m_table.setvalue = &CTestHost::SetValue;
    m_table.getstringidentifier = &CTestHost::GetStringIdentifier;
    m_table.getstringidentifiers = &CTestHost::GetStringIdentifiers;
    m_table.createobject = &CTestHost::CreateObject;
    m_table.retainobject = &CTestHost::RetainObject;
    m_table.releaseobject = &CTestHost::ReleaseObject;
    m_table.releasevariantvalue = &CTestHost::ReleaseVariantValue;
}

CTestHost::~CTestHost()
{
    // The module stays loaded (as a browser would keep it while its workers run).
    if (s_current == this) {
        // Only cleared when this host is still current, so destroying an older host leaves a newer
        // one reachable.
        s_current = nullptr;
    }
}

CTestHost* CTestHost::Current()
{
    return s_current;
}

bool CTestHost::Load(const std::string& path, std::string* why)
{
    // RTLD_NOW resolves every symbol of the module here, so an unresolved one fails the load
    // rather than a later call.
    m_module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_module == nullptr) {
        *why = ::dlerror();
        return false;
    }
    m_initialize = reinterpret_cast<NP_InitializeFunc>(::dlsym(m_module, "NP_Initialize"));
    m_getEntryPoints = reinterpret_cast<NP_GetEntryPointsFunc>(::dlsym(m_module, "NP_GetEntryPoints"));
    m_shutdown = reinterpret_cast<NP_ShutdownFunc>(::dlsym(m_module, "NP_Shutdown"));
    m_mimeDescription = reinterpret_cast<NP_GetMIMEDescriptionFunc>(::dlsym(m_module, "NP_GetMIMEDescription"));
    if (m_initialize == nullptr || m_getEntryPoints == nullptr || m_shutdown == nullptr ||
        m_mimeDescription == nullptr) {
        *why = "an entry point is missing";
        return false;
    }
    return true;
}

void CTestHost::Attach(NP_InitializeFunc initialize, NP_GetEntryPointsFunc getEntryPoints, NP_ShutdownFunc shutdown,
                       NP_GetMIMEDescriptionFunc mimeDescription)
{
    m_initialize = initialize;
    m_getEntryPoints = getEntryPoints;
    m_shutdown = shutdown;
    m_mimeDescription = mimeDescription;
}

NPError CTestHost::Initialize()
{
    // The module sees the script's minor version when it reads the table during NP_Initialize.
    m_table.version = m_script.minorVersion;
    return m_initialize(&m_table);
}

NPError CTestHost::LoadEntryPoints()
{
    // Zero-filled so that any slot the module leaves unset stays null.
    m_funcs = NPPluginFuncs{};
    m_funcs.size = sizeof(NPPluginFuncs);
    return m_getEntryPoints(&m_funcs);
}

NPError CTestHost::New(NPP instance, const Attributes& attributes)
{
    std::vector<char*> names;
    std::vector<char*> values;
    for (const auto& [name, value] : attributes) {
        // The pointers refer to the caller's strings; the vectors only live for this call. With no
        // attributes, argc is 0.
        names.push_back(const_cast<char*>(name));
        values.push_back(const_cast<char*>(value));
    }
    return NewRaw(instance, static_cast<int16_t>(attributes.size()), names.data(), values.data());
}

NPError CTestHost::NewRaw(NPP instance, int16_t argc, char** argn, char** argv)
{
    // Refreshed because the script may have changed since Initialize.
    m_table.version = m_script.minorVersion;
    // A writable local array because newp takes a non-const char*.
    char mime[] = "application/x-Markattach-plugin";
    return m_funcs.newp(mime, instance, 1, argc, argn, argv, nullptr);
}

NPError CTestHost::Destroy(NPP instance)
{
    // Any saved data the module hands back is dropped.
    NPSavedData* saved = nullptr;
    return m_funcs.destroy(instance, &saved);
}

NPObject* CTestHost::ScriptableObject(NPP instance, NPError* error)
{
    // Stays null when the module does not set it, whatever the error code.
    NPObject* object = nullptr;
    *error = m_funcs.getvalue(instance, NPPVpluginScriptableNPObject, &object);
    return object;
}

NPIdentifier CTestHost::Identifier(const std::string& name)
{
    return Intern(name);
}

bool CTestHost::HasMethod(NPObject* object, const std::string& name)
{
    return object->_class->hasMethod(object, Identifier(name));
}

bool CTestHost::HasProperty(NPObject* object, const std::string& name)
{
    return object->_class->hasProperty(object, Identifier(name));
}

bool CTestHost::Invoke(NPObject* object, const std::string& name, const std::vector<NPVariant>& args, NPVariant* result)
{
    *result = NPVariant{};
    return object->_class->invoke(object, Identifier(name), args.data(), static_cast<uint32_t>(args.size()), result);
}

bool CTestHost::GetProperty(NPObject* object, const std::string& name, NPVariant* result)
{
    *result = NPVariant{};
    return object->_class->getProperty(object, Identifier(name), result);
}

bool CTestHost::SetProperty(NPObject* object, const std::string& name, const NPVariant& value)
{
    return object->_class->setProperty(object, Identifier(name), &value);
}

bool CTestHost::InvokeDefault(NPObject* object)
{
    NPVariant result{};
    // Called with no arguments; the result is discarded.
    return object->_class->invokeDefault(object, nullptr, 0, &result);
}

void CTestHost::Release(NPObject* object)
{
    // Goes through the same path as the module's releaseobject, so it is recorded and may free the
    // object.
    ReleaseObject(object);
}

uint32_t CTestHost::Count(NPObject* object) const
{
    // An object that is not tracked (already freed or never made here) gives 0 without touching
    // its memory.
    return m_objects.count(object) != 0 ? object->referenceCount : 0;
}

void CTestHost::Record(const std::string& call, std::initializer_list<std::string_view> fields)
{
    // The recorder takes its fields as a list: the host's calls have at most two arguments.
    const std::string_view* field = fields.begin();
    switch (fields.size()) {
    case 0:
        m_recorder.Write("npn", {call});
        break;
    case 1:
        m_recorder.Write("npn", {call, field[0]});
        break;
    default:
        // Fields past the second are dropped.
        m_recorder.Write("npn", {call, field[0], field[1]});
        break;
    }
}

const char* CTestHost::UserAgent(NPP)
{
    CTestHost* host = Current();
    host->Record("uagent", {});
    // The pointer lives in m_script, so a later SetScript can free it; nullptr when the script has
    // no user agent.
    return host->m_script.userAgent ? host->m_script.userAgent->c_str() : nullptr;
}

NPError CTestHost::GetValue(NPP, NPNVariable variable, void* value)
{
    CTestHost* host = Current();
    host->Record("getvalue", {std::to_string(variable)});
    // Only the two drawing-model queries are answered; every other variable, and a nullopt answer,
    // fails with NPERR_GENERIC_ERROR.
    const std::optional<bool>* answer = variable == NPNVsupportsCoreGraphicsBool ? &host->m_script.coreGraphics
                                        : variable == NPNVsupportsCocoaBool      ? &host->m_script.cocoa
                                                                                 : nullptr;
    if (answer == nullptr || !answer->has_value()) {
        return NPERR_GENERIC_ERROR;
    }
    *static_cast<NPBool*>(value) = **answer ? 1 : 0;
    return NPERR_NO_ERROR;
}

NPError CTestHost::SetValue(NPP, NPPVariable variable, void* value)
{
    // Accepts every variable, recording the value pointer as an integer.
    Current()->Record("setvalue", {std::to_string(variable), std::to_string(reinterpret_cast<intptr_t>(value))});
    return NPERR_NO_ERROR;
}

NPIdentifier CTestHost::GetStringIdentifier(const NPUTF8* name)
{
    Current()->Record("getstringidentifier", {name});
    return Intern(name);
}

void CTestHost::GetStringIdentifiers(const NPUTF8** names, int32_t count, NPIdentifier* identifiers)
{
    CTestHost* host = Current();
    // Counted even when count is 0.
    ++host->m_identifierRequests;
    std::string list;
    for (int32_t index = 0; index < count; ++index) {
        identifiers[index] = Intern(names[index]);
        // Names "a" and "b" are recorded as "a,b"; a count of 0 or less records an empty list.
        list += (index == 0 ? "" : ",") + std::string(names[index]);
    }
    host->Record("getstringidentifiers", {list});
}

NPObject* CTestHost::CreateObject(NPP instance, NPClass* objectClass)
{
    CTestHost* host = Current();
    host->Record("createobject", {});
    // Memory comes from the class's allocate, or from calloc when there is none. ReleaseObject
    // frees it the matching way.
    NPObject* object = objectClass->allocate != nullptr ? objectClass->allocate(instance, objectClass)
                                                        : static_cast<NPObject*>(std::calloc(1, sizeof(NPObject)));
    if (object == nullptr) {
        return nullptr;
    }
    object->_class = objectClass;
    // Set after allocate, so the count starts at 1 whatever allocate stored.
    object->referenceCount = 1;
    host->m_objects[object] = objectClass;
    return object;
}

NPObject* CTestHost::RetainObject(NPObject* object)
{
    CTestHost* host = Current();
    ++object->referenceCount;
    // Records the count after the increment.
    host->Record("retainobject", {std::to_string(object->referenceCount)});
    return object;
}

void CTestHost::ReleaseObject(NPObject* object)
{
    CTestHost* host = Current();
    const uint32_t count = --object->referenceCount;
    host->Record("releaseobject", {std::to_string(count)});
    // The object leaves m_objects before it is deallocated, so Count and LiveObjects stop seeing
    // it.
    if (count == 0) {
        host->m_objects.erase(object);
        if (object->_class->deallocate != nullptr) {
            object->_class->deallocate(object);
        } else {
            std::free(object);
        }
    }
}

void CTestHost::ReleaseVariantValue(NPVariant* variant)
{
    Current()->Record("releasevariantvalue", {});
    // Frees nothing; it only marks the variant void.
    variant->type = NPVariantType_Void;
}

} // namespace npapi::testhost
