/*
 * Exercises request dispatch through an Echo command class, which has "Name" as a text key and
 * "Flag" as a boolean key, and two properties that answer 42 and true. A table of script and
 * property requests checks each answer or error text. A second test inspects a built command
 * directly.
 */
#include "platform/scripting/Scripting.h"

#include <gtest/gtest.h>

namespace {

using platform::scripting::CScriptCommand;
using platform::scripting::CScriptingDefinition;
using platform::scripting::ScriptValue;
using Fields = std::vector<std::string>;

// Answers what it was given: the direct parameter's length, or the flag.
class CEchoCommand : public CScriptCommand {
public:
    // Flag wins over the direct parameter. Without either, the command answers -1.
    ScriptValue performDefaultImplementation() override
    {
        const auto flag = EvaluatedArguments().find("Flag");
        if (flag != EvaluatedArguments().end()) {
            // The value holds a bool because "Flag" is declared boolean, so MakeCommand stores it
            // as bool.
            return std::get<bool>(flag->second);
        }
        return DirectParameter() ? static_cast<int>(DirectParameter()->size()) : -1;
    }
};

CScriptingDefinition Definition()
{
    CScriptingDefinition definition;
    // The braces fill SCommandClass in order: create, textKeys {"Name"}, booleanKeys {"Flag"}.
    definition.DeclareCommand("Echo", {[] {
                                           return std::make_unique<CEchoCommand>();
                                       },
                                       {"Name"},
                                       {"Flag"}});
    definition.DeclareProperty("answer", [] {
        return ScriptValue(42);
    });
    definition.DeclareProperty("yes", [] {
        return ScriptValue(true);
    });
    return definition;
}

TEST(Scripting, RequestsAndTheirAnswers)
{
    const CScriptingDefinition definition = Definition();
    // Each row is one request: its verb, its fields after the verb, and the expected answer
    // fields.
    struct {
        const char* verb;
        Fields args;
        Fields answer;
    } cases[] = {
        {"script", {"Echo"}, {"int", "-1"}},
        {"script", {"Echo", "direct=abc", "Name=x=y"}, {"int", "3"}},
        {"script", {"Echo", "direct="}, {"int", "0"}},
        {"script", {"Echo", "Flag=true"}, {"bool", "1"}},
        {"script", {"Echo", "Flag=false"}, {"bool", "0"}},
        {"script", {"Echo", "Flag=yes"}, {"error", "Flag takes true or false"}},
        {"script", {"Echo", "Other=1"}, {"error", "unknown argument Other of Echo"}},
        {"script", {"Echo", "Name"}, {"error", "argument without \"=\": Name"}},
        {"script", {"Echo", "Name=a", "Name=b"}, {"error", "argument given twice: Name"}},
        {"script", {"Nope"}, {"error", "unknown command class Nope"}},
        {"script", {}, {"error", "script takes a command class"}},
        {"property", {"answer"}, {"int", "42"}},
        {"property", {"yes"}, {"bool", "1"}},
        {"property", {"nope"}, {"error", "unknown property nope"}},
        {"property", {"answer", "yes"}, {"error", "property takes one name"}},
    };
    for (const auto& c : cases) {
        // Only "script" goes to HandleScript; every other verb in the table is a property request.
        const Fields answer =
            std::string(c.verb) == "script" ? definition.HandleScript(c.args) : definition.HandleProperty(c.args);
        // The message names the failing row by verb, first field and field count.
        EXPECT_EQ(answer, c.answer) << c.verb << " " << (c.args.empty() ? "" : c.args[0]) << " (" << c.args.size()
                                    << " fields)";
    }
}

TEST(Scripting, CommandCarriesItsClassAndArguments)
{
    std::string why;
    // No direct field is given, so DirectParameter stays empty while Name keeps its text.
    auto command = Definition().MakeCommand({"Echo", "Name=alice", "Flag=true"}, &why);
    ASSERT_TRUE(command) << why;
    EXPECT_EQ(command->ClassName(), "Echo");
    EXPECT_FALSE(command->DirectParameter().has_value());
    EXPECT_EQ(std::get<std::string>(command->EvaluatedArguments().at("Name")), "alice");
    EXPECT_TRUE(std::get<bool>(command->EvaluatedArguments().at("Flag")));
}

} // namespace
