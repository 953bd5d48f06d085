/*
 * Tests the escaping and line format, ordered memory recording from several threads, appending to
 * an existing file together with script parsing and per-word answer queues, and the 0600 mode of a
 * newly created record file. Each file test works in its own temporary directory, which TempDir
 * removes at the end.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/record/Record.h"

namespace {

using platform::record::Recorder;

// Answers the whole file as text, or empty text when it cannot be read.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct TempDir {
    TempDir()
    {
        // mkdtemp rewrites the X characters in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/recordtest.XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string path;
};

TEST(Record, EscapesBackslashTabAndLineEndOnly)
{
    // Pairs of raw field and escaped field. \r and printf-style % are meant to pass through
    // untouched.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a\tb", "a\\tb"},
        {"line\nend", "line\\nend"},
        {"back\\slash", "back\\\\slash"},
        {"\\t", "\\\\t"},
        {"cr\r and %s stay", "cr\r and %s stay"},
    };
    for (const auto& [field, escaped] : cases)
        EXPECT_EQ(platform::record::EscapeField(field), escaped) << field;
    // An empty field still gets its TAB, which is why two TABs appear in a row.
    EXPECT_EQ(platform::record::FormatLine("alert", {"note", "", "x\ty"}), "alert\tnote\t\tx\\ty\n");
    EXPECT_EQ(platform::record::FormatLine("auth", {}), "auth\n");
}

TEST(Record, MemoryRecorderKeepsLinesInOrderFromManyThreads)
{
    Recorder recorder;
    std::vector<std::thread> threads;
    // 4 threads times 100 writes must give exactly 400 whole lines.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&recorder] {
            for (int i = 0; i < 100; ++i)
                recorder.Write("open", {"u"});
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<std::string> lines = recorder.Lines();
    ASSERT_EQ(lines.size(), 400u);
    for (const std::string& line : lines)
        EXPECT_EQ(line, "open\tu");
}

TEST(Record, FileRecorderAppendsWithMode0600AndReadsAnswers)
{
    TempDir dir;
    const std::string record = dir.path + "/record";
    const std::string answers = dir.path + "/answers";
    {
        std::ofstream script(answers);
        // The \r is stripped, while the empty line, "nonsense" and " dialog 9" are skipped. That
        // leaves queues dialog {0, 1}, open {3, x} and auth {-60005, 0x13}.
        script << "dialog 0\nopen 3\r\n\nnonsense\n dialog 9\ndialog 1\nauth -60005\nauth 0x13\nopen x\n";
    }
    {
        // The existing content must survive, which shows the record is appended and not truncated.
        std::ofstream existing(record);
        existing << "earlier\n";
    }
    ::chmod(record.c_str(), 0600);

    Recorder recorder(record, answers);
    recorder.Write("open", {"file:///a%20b"});
    recorder.Write("dialog", {"m", "i\nj", "OK", ""});
    EXPECT_EQ(ReadFile(record), "earlier\nopen\tfile:///a%20b\ndialog\tm\ti\\nj\tOK\t\n");
    // A file recorder keeps nothing in memory.
    EXPECT_TRUE(recorder.Lines().empty());

    // Answers come per word, in order; a missing or non-numeric one gives the fallback.
    EXPECT_EQ(recorder.NextAnswerOr("dialog", 1), 0);
    EXPECT_EQ(recorder.NextAnswerOr("dialog", 7), 1);
    // The third dialog answer falls back to 7 because " dialog 9" was skipped.
    EXPECT_EQ(recorder.NextAnswerOr("dialog", 7), 7);
    EXPECT_EQ(recorder.NextAnswerOr("open", 0), 3);
    EXPECT_EQ(recorder.NextAnswerOr("open", 0), 0); // "x"
    EXPECT_EQ(recorder.NextAnswerOr("auth", 0), -60005);
    EXPECT_EQ(recorder.NextAnswerOr("auth", 0), 0x13);
    EXPECT_EQ(recorder.NextAnswer("auth"), std::nullopt);
}

TEST(Record, NewRecordFileIsPrivate)
{
    TempDir dir;
    const std::string record = dir.path + "/new";
    Recorder recorder(record, "");
    // With umask 0, the mode passed to open shows through unchanged. The file is created at the
    // first Write, so the umask only needs to wrap that call.
    const mode_t old = ::umask(0);
    recorder.Write("auth", {"create"});
    ::umask(old);
    struct stat info {};
    ASSERT_EQ(::stat(record.c_str(), &info), 0);
    // Only the permission bits are compared.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(record), "auth\tcreate\n");
}

} // namespace
