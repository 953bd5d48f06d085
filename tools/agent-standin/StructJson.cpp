/*
 * Reads scenario JSON into the IPC structures that scripted results return, and writes some of
 * them back to JSON for the call log. Every reader takes a where path naming the place in the
 * scenario. It extends that path with ".field" or "[index]" as it descends. On bad input it throws
 * CScenarioError as "where: what". Objects are filled through SetFields, which rejects unknown
 * keys and leaves absent fields at their defaults. For each optional structure, JSON null gives a
 * null pointer. Descriptors recurse through Children under a depth limit.
 */
#include "tools/agent-standin/StructJson.h"

#include <climits>
#include <functional>
#include <map>

#include "tools/agent-standin/StandinText.h"

namespace agentstandin {

namespace {

using nlohmann::json;

// Descriptors nest through Children; a scenario gets a clear error instead of a deep recursion.
const int kMaxDescriptorDepth = 16;

// Marked noreturn so the readers below may end in a Fail call without returning a value.
[[noreturn]] void Fail(const std::string& where, const std::string& what)
{
    throw CScenarioError(where + ": " + what);
}

typedef std::map<std::string, std::function<void(const json&, const std::string&)>> FieldSetters;

// Calls the setter of each key present, in the object's iteration order. A key without a setter
// fails at once, so a misspelled field is reported instead of ignored. For example, where
// "methods.m.result" and key "Label" pass "methods.m.result.Label" to the setter.
void SetFields(const json& object, const std::string& where, const FieldSetters& setters)
{
    if (!object.is_object()) {
        Fail(where, "an object is expected");
    }
    for (auto item = object.begin(); item != object.end(); ++item) {
        const auto setter = setters.find(item.key());
        if (setter == setters.end()) {
            Fail(where, "unknown field \"" + item.key() + "\"");
        }
        setter->second(item.value(), where + "." + item.key());
    }
}

// Null gives a null pointer, not an empty array. Each item must be a string and fails under its
// own index, such as "where[2]".
opl::CSimpleSmartPtrT<oipc::CArrayT<opl::CStrW>> StringsFromJson(const json& value, const std::string& where)
{
    opl::CSimpleSmartPtrT<oipc::CArrayT<opl::CStrW>> strings;
    if (value.is_null()) {
        return strings;
    }
    if (!value.is_array()) {
        Fail(where, "an array of strings or null is expected");
    }
    strings = oipc::CArrayT<opl::CStrW>::CreateInstance();
    strings->SetSize(static_cast<int>(value.size())).ThrowIfFailed();
    for (size_t at = 0; at < value.size(); ++at) {
        (*strings)[static_cast<int>(at)] = Wide(TextFromJson(value[at], where + "[" + std::to_string(at) + "]"));
    }
    return strings;
}

// A null resource stays a null pointer. An object sets only the fields it names, here Text1 and
// Int2.
opl::CSimpleSmartPtrT<pluginservice::ResourceId> ResourceFromJson(const json& value, const std::string& where)
{
    opl::CSimpleSmartPtrT<pluginservice::ResourceId> resource;
    if (value.is_null()) {
        return resource;
    }
    resource = pluginservice::ResourceId::CreateInstance();
    pluginservice::ResourceId& r = *resource;
    SetFields(value, where,
              {{"Text1",
                [&](const json& v, const std::string& w) {
                    r.Text1 = Wide(TextFromJson(v, w));
                }},
               {"Int2", [&](const json& v, const std::string& w) {
                    r.Int2 = IntFromJson(v, w);
                }}});
    return resource;
}

// Declared ahead because descriptors and descriptor arrays read each other.
SpDescriptor DescriptorAtDepth(const json& value, const std::string& where, int depth);

// Items share the array's depth; only Children raises it, in DescriptorAtDepth.
SpDescriptorArray DescriptorArrayAtDepth(const json& value, const std::string& where, int depth)
{
    SpDescriptorArray descriptors;
    if (value.is_null()) {
        return descriptors;
    }
    if (!value.is_array()) {
        Fail(where, "an array of descriptors or null is expected");
    }
    descriptors = oipc::CArrayT<SpDescriptor>::CreateInstance();
    descriptors->SetSize(static_cast<int>(value.size())).ThrowIfFailed();
    for (size_t at = 0; at < value.size(); ++at) {
        (*descriptors)[static_cast<int>(at)] =
            DescriptorAtDepth(value[at], where + "[" + std::to_string(at) + "]", depth);
    }
    return descriptors;
}

SpDescriptor DescriptorAtDepth(const json& value, const std::string& where, int depth)
{
    SpDescriptor descriptor;
    if (value.is_null()) {
        return descriptor;
    }
    // The limit is checked after null, so a null child is accepted at any depth. The top
    // descriptor is depth 0, so depths 0 to 15 are read, and one at depth 16, the seventeenth
    // level, fails.
    if (depth >= kMaxDescriptorDepth) {
        Fail(where, "descriptors nest deeper than " + std::to_string(kMaxDescriptorDepth) + " levels");
    }
    descriptor = pluginservice::UIControlDescriptor::CreateInstance();
    pluginservice::UIControlDescriptor& d = *descriptor;
    SetFields(value, where,
              {{"Int1",
                [&](const json& v, const std::string& w) {
                    d.Int1 = IntFromJson(v, w);
                }},
               {"Int2",
                [&](const json& v, const std::string& w) {
                    d.Int2 = IntFromJson(v, w);
                }},
               {"Label",
                [&](const json& v, const std::string& w) {
                    d.Label = Wide(TextFromJson(v, w));
                }},
               {"Resource4",
                [&](const json& v, const std::string& w) {
                    d.Resource4 = ResourceFromJson(v, w);
                }},
               {"Resource5",
                [&](const json& v, const std::string& w) {
                    d.Resource5 = ResourceFromJson(v, w);
                }},
               {"Resource6",
                [&](const json& v, const std::string& w) {
                    d.Resource6 = ResourceFromJson(v, w);
                }},
               {"Command",
                [&](const json& v, const std::string& w) {
                    d.Command = CommandContextFromJson(v, w);
                }},
               {"Children", [&](const json& v, const std::string& w) {
                    // Depth + 1 makes each Children level count toward kMaxDescriptorDepth.
                    d.Children = DescriptorArrayAtDepth(v, w, depth + 1);
                }}});
    return descriptor;
}

} // namespace

// Accepts a JSON boolean or an integer 0..255: true gives 1 and 7 gives 7. Values such as 256, -1,
// 1.0 or "1" fail.
unsigned char FlagFromJson(const json& value, const std::string& where)
{
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    if (value.is_number_integer() && value.get<long long>() >= 0 && value.get<long long>() <= 255) {
        return static_cast<unsigned char>(value.get<long long>());
    }
    Fail(where, "true, false or a byte 0..255 is expected");
}

int IntFromJson(const json& value, const std::string& where)
{
    // The range check on the long long keeps the cast from truncating: 2147483648 fails and
    // -2147483648 passes.
    if (value.is_number_integer() && value.get<long long>() >= INT_MIN && value.get<long long>() <= INT_MAX) {
        return static_cast<int>(value.get<long long>());
    }
    Fail(where, "a 32-bit integer is expected");
}

long long DelayFromJson(const json& value, const std::string& where)
{
    // An hour at most: a scenario is for tests and demos, and every delay ends at the stop anyway.
    if (value.is_number_integer() && value.get<long long>() >= 0 && value.get<long long>() <= 3600000) {
        // Fractions and negatives fail as well, such as 1.5 or -1.
        return value.get<long long>();
    }
    Fail(where, "a number of milliseconds 0..3600000 is expected");
}

std::string TextFromJson(const json& value, const std::string& where)
{
    // There is no conversion: numbers, booleans and null all fail here.
    if (!value.is_string()) {
        Fail(where, "a string is expected");
    }
    return value.get<std::string>();
}

// Writes only the fields that object names, leaving the rest of n as the caller set it, so
// scripted fields can lie over derived ones. The text and flag helpers each build a setter bound
// by reference to one field of n.
void ApplyNodeInfoFields(pluginservice::NodeInfo& n, const json& object, const std::string& where)
{
    auto text = [](opl::CStrW& field) {
        return [&field](const json& v, const std::string& w) {
            field = Wide(TextFromJson(v, w));
        };
    };
    auto flag = [](unsigned char& field) {
        return [&field](const json& v, const std::string& w) {
            field = FlagFromJson(v, w);
        };
    };
    SetFields(object, where,
              {{"Path", text(n.Path)},
               {"Flag2", flag(n.Flag2)},
               {"Flag3", flag(n.Flag3)},
               {"Flag4", flag(n.Flag4)},
               {"CreatedDate", text(n.CreatedDate)},
               {"ModifiedDate", text(n.ModifiedDate)},
               {"LockOwner", text(n.LockOwner)},
               {"LockTimeout", text(n.LockTimeout)},
               {"Int9",
                [&](const json& v, const std::string& w) {
                    n.Int9 = IntFromJson(v, w);
                }},
               {"Url", text(n.Url)},
               {"Versioned", flag(n.Versioned)},
               {"CheckedOut", flag(n.CheckedOut)},
               {"Flag13", flag(n.Flag13)}});
}

// Null gives a null pointer; otherwise a fresh NodeInfo with only the named fields set.
opl::CSimpleSmartPtrT<pluginservice::NodeInfo> NodeInfoFromJson(const json& value, const std::string& where)
{
    opl::CSimpleSmartPtrT<pluginservice::NodeInfo> info;
    if (!value.is_null()) {
        info = pluginservice::NodeInfo::CreateInstance();
        ApplyNodeInfoFields(*info, value, where);
    }
    return info;
}

// Same pattern: null, or an object with at most Flag1 and Text2.
opl::CSimpleSmartPtrT<pluginservice::InfoTip> InfoTipFromJson(const json& value, const std::string& where)
{
    opl::CSimpleSmartPtrT<pluginservice::InfoTip> tip;
    if (value.is_null()) {
        return tip;
    }
    tip = pluginservice::InfoTip::CreateInstance();
    pluginservice::InfoTip& t = *tip;
    SetFields(value, where,
              {{"Flag1",
                [&](const json& v, const std::string& w) {
                    t.Flag1 = FlagFromJson(v, w);
                }},
               {"Text2", [&](const json& v, const std::string& w) {
                    t.Text2 = Wide(TextFromJson(v, w));
                }}});
    return tip;
}

// Status, CommandId, PathArray and Properties are the only keys. The Properties setter is built
// apart because each of its items is an object of its own.
opl::CSimpleSmartPtrT<pluginservice::CommandContext> CommandContextFromJson(const json& value, const std::string& where)
{
    opl::CSimpleSmartPtrT<pluginservice::CommandContext> context;
    if (value.is_null()) {
        return context;
    }
    context = pluginservice::CommandContext::CreateInstance();
    pluginservice::CommandContext& c = *context;
    auto properties = [&c](const json& v, const std::string& w) {
        // Released first, so "Properties": null leaves the pointer null rather than an empty
        // array.
        c.Properties.Release();
        if (v.is_null()) {
            return;
        }
        if (!v.is_array()) {
            Fail(w, "an array of {\"Name\", \"Value\"} objects or null is expected");
        }
        c.Properties = oipc::CArrayT<opl::CSimpleSmartPtrT<pluginservice::CommandContextProperty>>::CreateInstance();
        c.Properties->SetSize(static_cast<int>(v.size())).ThrowIfFailed();
        for (size_t at = 0; at < v.size(); ++at) {
            const std::string itemWhere = w + "[" + std::to_string(at) + "]";
            // A null item keeps a null slot, which CommandContextToJson writes back as null.
            if (v[at].is_null()) {
                continue;
            }
            opl::CSimpleSmartPtrT<pluginservice::CommandContextProperty> property(
                pluginservice::CommandContextProperty::CreateInstance());
            pluginservice::CommandContextProperty& p = *property;
            SetFields(v[at], itemWhere,
                      {{"Name",
                        [&](const json& f, const std::string& fw) {
                            p.Name = Wide(TextFromJson(f, fw));
                        }},
                       {"Value", [&](const json& f, const std::string& fw) {
                            p.Value = Wide(TextFromJson(f, fw));
                        }}});
            (*c.Properties)[static_cast<int>(at)] = property;
        }
    };
    SetFields(value, where,
              {{"Status",
                [&](const json& v, const std::string& w) {
                    c.Status = IntFromJson(v, w);
                }},
               {"CommandId",
                [&](const json& v, const std::string& w) {
                    c.CommandId = IntFromJson(v, w);
                }},
               {"PathArray",
                [&](const json& v, const std::string& w) {
                    c.PathArray = StringsFromJson(v, w);
                }},
               {"Properties", properties}});
    return context;
}

SpDescriptor DescriptorFromJson(const json& value, const std::string& where)
{
    // Public entry points start at depth 0, so the whole nesting counts toward the limit.
    return DescriptorAtDepth(value, where, 0);
}

SpDescriptorArray DescriptorArrayFromJson(const json& value, const std::string& where)
{
    return DescriptorArrayAtDepth(value, where, 0);
}

json StringsToJson(const oipc::CArrayT<opl::CStrW>* strings)
{
    // A null array gives JSON null, so a null array and an empty one stay distinct in the log.
    if (strings == nullptr) {
        return json();
    }
    json items = json::array();
    for (int at = 0; at < strings->GetSize(); ++at) {
        items.push_back(Utf8((*strings)[at]));
    }
    return items;
}

// Uses the same keys and null rules as CommandContextFromJson. Absent Properties give null, and
// each null item stays null.
json CommandContextToJson(const pluginservice::CommandContext* context)
{
    if (context == nullptr) {
        return json();
    }
    json properties;
    if (context->Properties.IsValid()) {
        properties = json::array();
        const auto& list = *context->Properties;
        for (int at = 0; at < list.GetSize(); ++at) {
            if (list[at].IsValid()) {
                properties.push_back({{"Name", Utf8(list[at]->Name)}, {"Value", Utf8(list[at]->Value)}});
            } else {
                properties.push_back(nullptr);
            }
        }
    }
    return {{"Status", context->Status},
            {"CommandId", context->CommandId},
            {"PathArray", StringsToJson(context->PathArray)},
            {"Properties", properties}};
}

} // namespace agentstandin
