/*
 * Implements the declaration tables and the two request verbs. HandleScript builds a command with
 * MakeCommand and runs performDefaultImplementation, while HandleProperty calls the declared
 * reader. Both turn the result into answer fields with AnswerOf, and every refusal becomes
 * {"error", why}.
 */
#include "platform/scripting/Scripting.h"

namespace platform::scripting {

namespace {

// This key is tested before the declared keys, so "direct=" always sets the direct parameter.
constexpr char kDirectKey[] = "direct";

std::vector<std::string> Error(const std::string& why)
{
    return {"error", why};
}

} // namespace

void CScriptingDefinition::DeclareCommand(const std::string& className, SCommandClass commandClass)
{
    // Declaring a class name again replaces the earlier declaration.
    m_mapCommands[className] = std::move(commandClass);
}

void CScriptingDefinition::DeclareProperty(const std::string& name, std::function<ScriptValue()> read)
{
    m_mapProperties[name] = std::move(read);
}

std::unique_ptr<CScriptCommand> CScriptingDefinition::MakeCommand(const std::vector<std::string>& args,
                                                                  std::string* why) const
{
    // why must point to a string. It is written only when null is returned.
    if (args.empty()) {
        *why = "script takes a command class";
        return nullptr;
    }
    const auto found = m_mapCommands.find(args[0]);
    if (found == m_mapCommands.end()) {
        *why = "unknown command class " + args[0];
        return nullptr;
    }
    const SCommandClass& commandClass = found->second;
    // create must return a command, since the result is used without a check.
    std::unique_ptr<CScriptCommand> command = commandClass.create();
    command->SetClassName(args[0]);
    std::set<std::string> seen;
    for (size_t i = 1; i < args.size(); ++i) {
        // Splitting at the first '=' keeps later ones in the value: "Name=x=y" gives key "Name"
        // and value "x=y". "direct=" gives a present but empty direct parameter.
        const size_t equals = args[i].find('=');
        if (equals == std::string::npos) {
            *why = "argument without \"=\": " + args[i];
            return nullptr;
        }
        const std::string key = args[i].substr(0, equals);
        const std::string value = args[i].substr(equals + 1);
        // The duplicate check also covers "direct" and runs before the key is validated.
        if (!seen.insert(key).second) {
            *why = "argument given twice: " + key;
            return nullptr;
        }
        if (key == kDirectKey) {
            command->SetDirectParameter(value);
        } else if (commandClass.textKeys.count(key) != 0) {
            command->SetArgument(key, value);
        } else if (commandClass.booleanKeys.count(key) != 0) {
            if (value != "true" && value != "false") {
                *why = key + " takes true or false";
                return nullptr;
            }
            // A boolean key is stored as bool, not as its text.
            command->SetArgument(key, value == "true");
        } else {
            *why = "unknown argument " + key + " of " + args[0];
            return nullptr;
        }
    }
    return command;
}

std::vector<std::string> CScriptingDefinition::HandleScript(const std::vector<std::string>& args) const
{
    std::string why;
    std::unique_ptr<CScriptCommand> command = MakeCommand(args, &why);
    if (!command) {
        return Error(why);
    }
    // The command lives only for this one call.
    return AnswerOf(command->performDefaultImplementation());
}

std::vector<std::string> CScriptingDefinition::HandleProperty(const std::vector<std::string>& args) const
{
    if (args.size() != 1) {
        return Error("property takes one name");
    }
    const auto found = m_mapProperties.find(args[0]);
    if (found == m_mapProperties.end()) {
        return Error("unknown property " + args[0]);
    }
    return AnswerOf(found->second());
}

std::vector<std::string> AnswerOf(const ScriptValue& value)
{
    // The variant holds either bool or int, so anything that is not a bool is read as int.
    if (const bool* flag = std::get_if<bool>(&value)) {
        return {"bool", *flag ? "1" : "0"};
    }
    return {"int", std::to_string(std::get<int>(value))};
}

} // namespace platform::scripting
