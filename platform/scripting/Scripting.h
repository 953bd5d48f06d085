#pragma once
// Stands in for NSScriptCommand and the application's scripting properties: a command object
// {class name, optional direct parameter, evaluated arguments by key}, built from the fields of
// a `script` request, and property reads by name. The command classes and the properties are
// the application's; it declares them here with the keys they take.
//
// Requests (fields after the verb, see platform/services):
//     script <class> [direct=<v>] [<key>=<v> ...]    -> int <n> | bool <0|1>
//     property <name>                                -> int <n> | bool <0|1>
// A request the declarations do not allow answers "error <why>".

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace platform::scripting {

// What a command or a property read answers.
using ScriptValue = std::variant<int, bool>;
// An evaluated argument: a text, or a boolean for a key declared boolean.
using ScriptArgument = std::variant<std::string, bool>;

class CScriptCommand {
public:
    virtual ~CScriptCommand() = default;

    const std::string& ClassName() const { return m_sClassName; }
    // The direct parameter; empty when the request gave none.
    const std::optional<std::string>& DirectParameter() const { return m_DirectParameter; }
    const std::map<std::string, ScriptArgument>& EvaluatedArguments() const { return m_mapArguments; }

    // Runs the command on the caller's thread and answers its value.
    virtual ScriptValue performDefaultImplementation() = 0;

    // For the dispatcher (and tests).
    void SetClassName(std::string name) { m_sClassName = std::move(name); }
    void SetDirectParameter(std::optional<std::string> value) { m_DirectParameter = std::move(value); }
    void SetArgument(const std::string& key, ScriptArgument value) { m_mapArguments[key] = std::move(value); }

private:
    std::string m_sClassName;
    std::optional<std::string> m_DirectParameter;
    std::map<std::string, ScriptArgument> m_mapArguments;
};

// A command class as the scripting definition declares it.
struct SCommandClass {
    std::function<std::unique_ptr<CScriptCommand>()> create;
    std::set<std::string> textKeys;
    std::set<std::string> booleanKeys;
};

// The application's scripting definition. Threads: declare first, then dispatch from one
// thread at a time.
class CScriptingDefinition {
public:
    void DeclareCommand(const std::string& className, SCommandClass commandClass);
    void DeclareProperty(const std::string& name, std::function<ScriptValue()> read);

    // The command of a `script` request, with its direct parameter and arguments; null with the
    // reason for an unknown class, an unknown key, a field without "=", a key given twice, or a
    // boolean key whose value is neither "true" nor "false".
    std::unique_ptr<CScriptCommand> MakeCommand(const std::vector<std::string>& args, std::string* why) const;

    // The answers of the two verbs: "int <n>", "bool <0|1>" or "error <why>".
    std::vector<std::string> HandleScript(const std::vector<std::string>& args) const;
    std::vector<std::string> HandleProperty(const std::vector<std::string>& args) const;

private:
    std::map<std::string, SCommandClass> m_mapCommands;
    std::map<std::string, std::function<ScriptValue()>> m_mapProperties;
};

// The answer fields of a value.
std::vector<std::string> AnswerOf(const ScriptValue& value);

} // namespace platform::scripting
