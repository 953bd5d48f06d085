// A native-messaging host for the end-to-end test: appends every message it receives as one
// line to the file named by ODNM_RECORDER_FILE and answers each with {"recorded":true}.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

int main()
{
    const char* path = std::getenv("ODNM_RECORDER_FILE");
    if (path == nullptr)
        return 1;
    const int file = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file < 0)
        return 1;
    for (;;) {
        std::uint32_t length = 0;
        if (std::fread(&length, sizeof length, 1, stdin) != 1 || length > (1u << 24))
            break;
        std::string text(length, '\0');
        if (length != 0 && std::fread(text.data(), 1, length, stdin) != length)
            break;
        text.push_back('\n');
        if (::write(file, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            break;
        static const char kAnswer[] = R"({"recorded":true})";
        const std::uint32_t answerLength = sizeof kAnswer - 1;
        std::fwrite(&answerLength, sizeof answerLength, 1, stdout);
        std::fwrite(kAnswer, 1, answerLength, stdout);
        std::fflush(stdout);
    }
    ::close(file);
    return 0;
}
