// npapi-testhost PLUGIN SCRIPT: runs a script of browser calls against a plug-in module and
// prints one line per call with its answer, followed by the browser calls the module made.
//
// Script lines ("#" starts a comment):
//   minor N | coregraphics true|false|fail | cocoa true|false|fail | useragent TEXT|none
//   init | shutdown
//   new [NAME=VALUE ...]           one instance at a time, with its scriptable object
//   get NAME | set NAME ARG | invoke NAME [ARG ...]   ARG: s:TEXT, b:true|false, i:N
//   destroy | sleep MS
//   timed COMMAND ...              runs the command, then prints "took MS ms"
//   mark                           notes this process's thread and descriptor counts
//   settle MS                      waits up to MS for both counts to be back at the mark, then
//                                  prints "settle threads +N fds +M", the differences left

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ipc/testing/ResourceCount.h"
#include "platform/npapi/testhost/TestHost.h"
#include "platform/record/Record.h"

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer does not see that glibc frees the thread-local block of an ended thread of the
// dlopen'd module only after that thread is gone, and reports the free as a race.
extern "C" const char* __tsan_default_suppressions()
{
    // The newline-terminated suppression list handed to ThreadSanitizer at startup.
    return "race:_dl_deallocate_tls\n";
}
#endif

namespace {

using npapi::testhost::CTestHost;

// "fail" gives nullopt, "true" gives true, and any other word, such as "yes", gives false.
std::optional<bool> Answer(const std::string& word)
{
    if (word == "fail") {
        return std::nullopt;
    }
    return word == "true";
}

// The variants of the arguments; their texts live in texts.
bool Arguments(std::istringstream& words, std::vector<std::string>& texts, std::vector<NPVariant>* args)
{
    // All words are gathered first so texts can be reserved at full size. Without this, a later
    // push_back could reallocate and move strings that earlier variants already point into.
    std::vector<std::string> raw;
    for (std::string word; words >> word;) {
        raw.push_back(word);
    }
    texts.reserve(raw.size());
    for (const std::string& word : raw) {
        if (word.rfind("s:", 0) == 0) {
            texts.push_back(word.substr(2));
            args->push_back(npapi::testhost::StringVariant(texts.back()));
        } else if (word.rfind("b:", 0) == 0) {
            // Any b: word other than b:true gives false.
            args->push_back(npapi::testhost::BoolVariant(word == "b:true"));
        } else if (word.rfind("i:", 0) == 0) {
            args->push_back(npapi::testhost::IntVariant(std::stoi(word.substr(2))));
        } else {
            return false;
        }
    }
    return true;
}

class CScriptRunner {
public:
    // m_recorder is declared before m_host, so it exists before the host takes its reference.
    CScriptRunner() : m_host(m_recorder) {}

    int Run(const std::string& plugin, std::istream& script)
    {
        std::string why;
        if (!m_host.Load(plugin, &why)) {
            std::cerr << "cannot load " << plugin << ": " << why << "\n";
            return 2;
        }
        int lineNumber = 0;
        for (std::string line; std::getline(script, line);) {
            ++lineNumber;
            // Only lines whose first character is '#' are comments; an indented '#' goes to Step.
            if (line.empty() || line[0] == '#') {
                continue;
            }
            if (!Step(line)) {
                std::cerr << "line " << lineNumber << ": cannot run: " << line << "\n";
                return 2;
            }
            // Prints the browser calls the module made during this step, after the step's own
            // answer line.
            Flush();
        }
        return 0;
    }

private:
    bool Step(const std::string& line)
    {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "minor") {
            // Stored in the runner's script, which reaches the host only at the next init or new.
            words >> m_script.minorVersion;
        } else if (command == "coregraphics" || command == "cocoa") {
            std::string word;
            words >> word;
            (command == "cocoa" ? m_script.cocoa : m_script.coreGraphics) = Answer(word);
        } else if (command == "useragent") {
            std::string text;
            // Keeps the rest of the line, spaces included; the single word "none" means no user
            // agent.
            std::getline(words >> std::ws, text);
            m_script.userAgent = text == "none" ? std::nullopt : std::optional<std::string>(text);
        } else if (command == "init") {
            m_host.SetScript(m_script);
            // Initialize runs before LoadEntryPoints; the line prints both error codes.
            const NPError initialized = m_host.Initialize();
            std::cout << "init " << initialized << " " << m_host.LoadEntryPoints() << "\n";
        } else if (command == "shutdown") {
            std::cout << "shutdown " << m_host.Shutdown() << "\n";
        } else if (command == "new") {
            return New(words);
        } else if (command == "get" || command == "set" || command == "invoke") {
            return Call(command, words);
        } else if (command == "destroy") {
            if (m_object != nullptr) {
                // The scriptable object is released before destroy, so the live count shows only
                // objects the plug-in still holds.
                m_host.Release(m_object);
                m_object = nullptr;
            }
            // Runs even when no new came before, on the zeroed instance.
            std::cout << "destroy " << m_host.Destroy(&m_instance) << " live " << m_host.LiveObjects() << "\n";
        } else if (command == "sleep") {
            int ms = 0;
            // A missing number leaves 0, which sleeps not at all.
            words >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        } else if (command == "timed") {
            std::string rest;
            std::getline(words >> std::ws, rest);
            const auto start = std::chrono::steady_clock::now();
            // Runs the rest as an ordinary line, so "timed timed get x" nests. A bare "timed"
            // fails the script.
            if (rest.empty() || !Step(rest)) {
                return false;
            }
            const auto took = std::chrono::steady_clock::now() - start;
            // The time includes the command's own printed line.
            std::cout << "took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
        } else if (command == "mark") {
            m_mark = transport_test::CResourceCount{};
            std::cout << "mark\n";
        } else if (command == "settle") {
            return Settle(words);
        } else {
            return false;
        }
        return true;
    }

    bool Settle(std::istringstream& words)
    {
        int ms = -1;
        // A missing or negative wait fails the line.
        if (!(words >> ms) || ms < 0) {
            return false;
        }
        transport_test::CResourceCount::ReturnsTo(m_mark, std::chrono::milliseconds(ms));
        const transport_test::CResourceCount now;
        std::cout << std::showpos << "settle threads " << now.threads - m_mark.threads << " fds "
                  << now.descriptors - m_mark.descriptors << std::noshowpos << "\n";
        return true;
    }

    bool New(std::istringstream& words)
    {
        m_host.SetScript(m_script);
        // Kept as a member, so the argn and argv strings outlive the call to the plug-in.
        m_attributeTexts.clear();
        for (std::string word; words >> word;) {
            // The split is at the first '=': "a=b=c" gives name "a" and value "b=c", and "a="
            // gives an empty value.
            const std::size_t equals = word.find('=');
            if (equals == std::string::npos) {
                return false;
            }
            m_attributeTexts.push_back(word.substr(0, equals));
            m_attributeTexts.push_back(word.substr(equals + 1));
        }
        npapi::testhost::Attributes attributes;
        for (std::size_t at = 0; at < m_attributeTexts.size(); at += 2) {
            // The c_str pointers are taken only after every push_back, so no later growth of the
            // vector can move them.
            attributes.emplace_back(m_attributeTexts[at].c_str(), m_attributeTexts[at + 1].c_str());
        }
        m_instance = NPP_t{};
        const NPError created = m_host.New(&m_instance, attributes);
        NPError error = NPERR_GENERIC_ERROR;
        // The error code is not printed; only whether an object came back.
        m_object = m_host.ScriptableObject(&m_instance, &error);
        std::cout << "new " << created << (m_object != nullptr ? " object" : " no-object") << "\n";
        return true;
    }

    bool Call(const std::string& command, std::istringstream& words)
    {
        std::string name;
        words >> name;
        std::vector<std::string> texts;
        std::vector<NPVariant> args;
        // Arguments are parsed for get too and then ignored. A bad argument fails the line.
        if (name.empty() || !Arguments(words, texts, &args)) {
            return false;
        }
        if (m_object == nullptr) {
            // Without an object the call is skipped, but the script goes on.
            std::cout << command << " " << name << " no-object\n";
            return true;
        }
        NPVariant result{};
        bool ok = false;
        if (command == "get") {
            ok = m_host.GetProperty(m_object, name, &result);
        } else if (command == "set") {
            // Only the first argument is used; set with none reports fail.
            ok = !args.empty() && m_host.SetProperty(m_object, name, args[0]);
        } else {
            ok = m_host.Invoke(m_object, name, args, &result);
        }
        std::cout << command << " " << name << " " << (ok ? "ok " : "fail ") << npapi::testhost::Describe(result)
                  << "\n";
        return true;
    }

    void Flush()
    {
        const std::vector<std::string> lines = m_recorder.Lines();
        // m_printed counts lines already shown, so each recorded line prints once.
        for (; m_printed < lines.size(); ++m_printed) {
            std::cout << lines[m_printed] << "\n";
        }
        std::cout.flush();
    }

    platform::record::Recorder m_recorder;
    CTestHost m_host;
    npapi::testhost::SHostScript m_script;
    NPP_t m_instance{};
    NPObject* m_object = nullptr;
    std::vector<std::string> m_attributeTexts;
    std::size_t m_printed = 0;
    transport_test::CResourceCount m_mark;
};

} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 marks a usage, read or script error; otherwise Run's result is returned.
    if (argc != 3) {
        std::cerr << "usage: npapi-testhost PLUGIN SCRIPT\n";
        return 2;
    }
    std::ifstream script(argv[2]);
    if (!script) {
        std::cerr << "cannot read " << argv[2] << "\n";
        return 2;
    }
    CScriptRunner runner;
    return runner.Run(argv[1], script);
}
