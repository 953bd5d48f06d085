// The child that runs the C library's expansion, with bodies that answer as no expansion would:
// the answer is taken only when it is one complete answer of a child that exited with 0, and
// the child is reaped in every case.

#include "opl/system/io/unix/WordexpChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace child = opl::system::utils::wordexp_child;
using namespace std::chrono_literals;

void Write(int fd, const std::string& bytes)
{
    // A short or failed write ends the child with status 9. A nonzero exit is never taken as an
    // answer.
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ::_exit(9);
    }
}

std::string Code(std::int32_t code)
{
    // The raw bytes of the code in this machine's byte order, exactly as the parent reads them.
    return std::string(reinterpret_cast<const char*>(&code), sizeof(code));
}

std::string Word(const std::string& word, std::uint32_t length)
{
    // A success is the code 0, then the word flag 1, then a 4-byte length, then the bytes of the
    // word. The length may deliberately differ from the word's size.
    return Code(0) + '\1' + std::string(reinterpret_cast<const char*>(&length), sizeof(length)) + word;
}

std::string Word(const std::string& word)
{
    return Word(word, static_cast<std::uint32_t>(word.size()));
}

// The number of descriptors above the answer's that are open.
void CountOpenDescriptors(const char*, int fd)
{
    // Descriptors 0 to 2 and the answer's own descriptor are not counted. Every other number below
    // 1024 that F_GETFD accepts is counted.
    int open = 0;
    for (int other = 0; other < 1024; ++other) {
        if (other != fd && other > 2 && ::fcntl(other, F_GETFD) >= 0) {
            ++open;
        }
    }
    Write(fd, Word(std::to_string(open)));
}

TEST(WordexpChildTest, TakesOnlyOneCompleteAnswerOfAChildThatExited)
{
    // code and word hold what Run is expected to leave in the answer.
    struct Case {
        const char* name;
        child::Body body;
        child::EOutcome outcome;
        int code;
        const char* word; // null: no word
    };
    const Case cases[] = {
        {"a word",
         [](const char*, int fd) {
             Write(fd, Word("/home/x"));
         },
         child::EOutcome::Answered, 0, "/home/x"},
        {"no word",
         [](const char*, int fd) {
             // Flag 0 is a success that carries no word.
             Write(fd, Code(0) + '\0');
         },
         child::EOutcome::Answered, 0, nullptr},
        {"a failure",
         [](const char*, int fd) {
             // A failure is its code alone.
             Write(fd, Code(5));
         },
         child::EOutcome::Answered, 5, nullptr},
        {"the text itself",
         [](const char* text, int fd) {
             // The body receives the text that Run was given.
             Write(fd, Word(text));
         },
         child::EOutcome::Answered, 0, "the text"},
        {"a crash",
         [](const char*, int) {
             ::raise(SIGSEGV);
         },
         child::EOutcome::Abandoned, 0, nullptr},
        {"an abort",
         [](const char*, int) {
             std::abort();
         },
         child::EOutcome::Abandoned, 0, nullptr},
        {"an answer, then a crash",
         [](const char*, int fd) {
             // A complete answer is still dropped once the child dies by a signal.
             Write(fd, Word("x"));
             ::raise(SIGKILL);
         },
         child::EOutcome::Abandoned, 0, nullptr},
        {"an answer, then exit status 3",
         [](const char*, int fd) {
             Write(fd, Word("x"));
             ::_exit(3);
         },
         child::EOutcome::Abandoned, 0, nullptr},
        {"no answer", [](const char*, int) {}, child::EOutcome::Abandoned, 0, nullptr},
        {"half a code",
         [](const char*, int fd) {
             Write(fd, "\0\0");
         },
         child::EOutcome::Abandoned, 0, nullptr},
        {"a success without its word flag",
         [](const char*, int fd) {
             Write(fd, Code(0));
         },
         child::EOutcome::Abandoned, 0, nullptr},
        {"a word flag of 2",
         [](const char*, int fd) {
             Write(fd, Code(0) + '\2');
         },
         child::EOutcome::Abandoned, 0, nullptr},
        {"a failure with more",
         [](const char*, int fd) {
             // Any byte after a failure's code spoils the whole answer.
             Write(fd, Code(5) + "x");
         },
         child::EOutcome::Abandoned, 0, nullptr},
        {"a shorter word than its length",
         [](const char*, int fd) {
             Write(fd, Word("abc", 4));
         },
         child::EOutcome::Abandoned, 0, nullptr},
        {"a longer word than its length",
         [](const char*, int fd) {
             // The fifth byte is left over after a 4-byte word.
             Write(fd, Word("abcde", 4));
         },
         child::EOutcome::Abandoned, 0, nullptr},
        {"a word holding a NUL",
         [](const char*, int fd) {
             Write(fd, Word(std::string("a\0b", 3)));
         },
         child::EOutcome::Abandoned, 0, nullptr},
        // Refused by its length, before anything of that size is read.
        {"a length of 4 GiB",
         [](const char*, int fd) {
             // The length field is 0xffffffff while only 3 bytes follow.
             Write(fd, Word("abc", 0xffffffffu));
         },
         child::EOutcome::Abandoned, 0, nullptr},
        {"a length over the bound",
         [](const char*, int fd) {
             Write(fd, Word("abc", child::kMaxWord + 1));
         },
         child::EOutcome::Abandoned, 0, nullptr},
        {"more than the longest answer",
         [](const char*, int fd) {
             // 64 blocks of 65536 bytes, 4 MiB in all.
             const std::string block(65536, 'x');
             for (int i = 0; i < 64; ++i) {
                 Write(fd, block);
             }
         },
         child::EOutcome::Abandoned, 0, nullptr},
        // Killed at the limit.
        {"a child that never answers",
         [](const char*, int) {
             for (;;) {
                 ::pause();
             }
         },
         child::EOutcome::Abandoned, 0, nullptr},
        {"a child that answers and never ends",
         [](const char*, int fd) {
             Write(fd, Word("x"));
             for (;;) {
                 ::pause();
             }
         },
         child::EOutcome::Abandoned, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each field starts with a value that no case expects, so every case shows that Run resets
        // code, hasWord and word.
        child::SAnswer answer{7, true, "left over"};
        // With a 300 ms limit, the two cases that never end are killed at the limit.
        EXPECT_EQ(child::Run("the text", c.body, 300ms, answer), c.outcome);
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(answer.hasWord, c.word != nullptr);
        EXPECT_EQ(answer.word, c.word != nullptr ? c.word : "");
        int status = 0;
        // Cleared first, so that ECHILD can only come from this waitpid.
        errno = 0;
        // waitpid on -1 fails with ECHILD only when this process has no child left, whether
        // running or a zombie.
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "the child is reaped";
        EXPECT_EQ(errno, ECHILD);
    }
}

// The child gets no descriptor of this process but its answer's pipe and /dev/null.
TEST(WordexpChildTest, TheChildHoldsNoDescriptorOfTheCaller)
{
    // Both ends stay open in this process during Run. A count of 0 in the child means they did not
    // reach it.
    int inherited[2];
    ASSERT_EQ(::pipe(inherited), 0); // without close-on-exec
    child::SAnswer answer;
    // The word that comes back is the count written by CountOpenDescriptors.
    EXPECT_EQ(child::Run("", &CountOpenDescriptors, 10s, answer), child::EOutcome::Answered);
    EXPECT_EQ(answer.word, "0") << "descriptors open in the child";
    ::close(inherited[0]);
    ::close(inherited[1]);
}

} // namespace
