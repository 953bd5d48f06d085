// olvaneoption-script: sends one script command or property read to the running options app
// (starting it when none runs) and prints the answer, for scripts in place of a script runner.
//
//     olvaneoption-script script MountDriveCommand direct=https://files.example/team Username=alice Auth
//     olvaneoption-script property clientVersion
//
// An argument that is a bare key ("Auth") takes its value from the first line of standard input,
// so that a secret need not stand on the command line. Exit status: 0 with an answer, 2 when
// the app refused the request, 1 when it could not be asked.

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/services/Channel.h"
#include "platform/services/RequestLine.h"

namespace {

enum class ValueLine { kRead, kNone, kTooLong };

// The first line of standard input without its end (the whole input when it has no end); kNone
// when the input ends before its first byte or cannot be read, kTooLong when the line holds more
// than a request line, which is not read further.
// A signal (a preloaded library's handler without SA_RESTART) interrupts a read without taking
// anything and sets the error mark, which stdio never reads past: the read goes on after it, so
// that no value cut there is sent as if whole.
ValueLine ReadValueLine(std::string* value)
{
    value->clear();
    while (value->size() < platform::services::kMaxLineBytes) {
        const int c = std::getchar();
        if (c == '\n')
            return ValueLine::kRead;
        if (c != EOF) {
            value->push_back(static_cast<char>(c));
            continue;
        }
        if (!std::ferror(stdin))
            return value->empty() ? ValueLine::kNone : ValueLine::kRead;
        if (errno != EINTR)
            return ValueLine::kNone;
        std::clearerr(stdin);
    }
    return ValueLine::kTooLong;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || (std::string(argv[1]) != "script" && std::string(argv[1]) != "property")) {
        std::fprintf(stderr,
                     "usage: %s script CLASS [direct=VALUE] [KEY=VALUE|KEY]...\n"
                     "       %s property NAME\n",
                     argv[0], argv[0]);
        return 1;
    }
    std::vector<std::string> fields(argv + 1, argv + argc);
    bool stdinTaken = false;
    for (size_t i = 2; i < fields.size(); ++i) {
        if (fields[0] == "script" && fields[i].find('=') == std::string::npos) {
            std::string value;
            const ValueLine read = stdinTaken ? ValueLine::kNone : ReadValueLine(&value);
            if (read == ValueLine::kTooLong) {
                std::fprintf(stderr, "%s: the value on standard input for %s is too long\n", argv[0],
                             fields[i].c_str());
                return 1;
            }
            if (read == ValueLine::kNone) {
                std::fprintf(stderr, "%s: no value on standard input for %s\n", argv[0], fields[i].c_str());
                return 1;
            }
            stdinTaken = true;
            fields[i] += "=" + value;
        }
    }
    std::vector<std::string> answer;
    std::string why;
    if (!platform::services::SendRequest(fields, &answer, platform::services::StartApp::kWhenAbsent, &why)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
        return 1;
    }
    std::string line;
    for (const std::string& field : answer) {
        line += (line.empty() ? "" : " ") + field;
    }
    std::printf("%s\n", line.c_str());
    return !answer.empty() && answer[0] == "error" ? 2 : 0;
}
