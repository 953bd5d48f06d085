/*
 * Implements the line format, the Recorder and the process-wide recorder. Write formats a line
 * outside the lock. Under the mutex it either keeps the line in memory or appends it to the record
 * file with one write per line. Answers sit in a queue per word, filled from script text (at
 * construction or through AddAnswers) and drained in order by NextAnswer and NextAnswerOr.
 * ProcessRecorder builds one Recorder from the environment on first use and never frees it.
 */
#include "platform/record/Record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform::record {

// Backslash is escaped too, so the result can be read back without ambiguity. A literal backslash
// followed by 't' becomes "\\\\t", which is distinct from an escaped TAB "\\t". Every other byte,
// \r included, passes through unchanged.
std::string EscapeField(std::string_view field)
{
    std::string out;
    // Escaping only grows the text, so the original size is a lower bound.
    out.reserve(field.size());
    for (char c : field) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string FormatLine(std::string_view word, std::initializer_list<std::string_view> fields)
{
    return FormatLine(word, std::span<const std::string_view>(fields.begin(), fields.size()));
}

std::string FormatLine(std::string_view word, std::span<const std::string_view> fields)
{
    // The line end is appended even with no fields, so FormatLine("auth", {}) gives "auth\n".
    std::string line(word);
    for (std::string_view field : fields) {
        line += '\t';
        line += EscapeField(field);
    }
    line += '\n';
    return line;
}

Recorder::Recorder(std::string recordPath, const std::string& answersPath) : m_recordPath(std::move(recordPath))
{
    // Without an answers path, answers come only from AddAnswer or AddAnswers.
    if (answersPath.empty())
        return;
    std::ifstream file(answersPath);
    std::stringstream text;
    // A file that cannot be opened yields empty text and therefore no answers.
    text << file.rdbuf();
    AddAnswers(text.str());
}

void Recorder::Write(std::string_view word, std::initializer_list<std::string_view> fields)
{
    Write(word, std::span<const std::string_view>(fields.begin(), fields.size()));
}

void Recorder::Write(std::string_view word, std::span<const std::string_view> fields)
{
    // Formatting happens before the lock, so threads serialize only on the store or the write.
    const std::string line = FormatLine(word, fields);
    std::lock_guard lock(m_mutex);
    if (m_recordPath.empty()) {
        // FormatLine always ends with '\n', so dropping the last character removes exactly the
        // line end.
        m_lines.push_back(line.substr(0, line.size() - 1));
        return;
    }
    // One write per line on an O_APPEND descriptor keeps the lines of several processes whole.
    const int fd = ::open(m_recordPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // If the file cannot be opened, the line is dropped without any report.
    if (fd < 0)
        return;
    std::size_t done = 0;
    // A partial write continues from where it stopped, and an EINTR retries. Any other error or a
    // zero-byte write ends the attempt.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::vector<std::string> Recorder::Lines() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock. It is always empty when lines go to a file.
    return m_lines;
}

void Recorder::AddAnswer(std::string_view word, std::string value)
{
    std::lock_guard lock(m_mutex);
    // The std::less<> comparator lets a string_view look up the map without building a
    // std::string.
    auto it = m_answers.find(word);
    if (it == m_answers.end())
        it = m_answers.emplace(std::string(word), std::deque<std::string>{}).first;
    // Repeated answers for one word queue up in the order they were added.
    it->second.push_back(std::move(value));
}

void Recorder::AddAnswers(std::string_view script)
{
    // Each line splits at its first space. "open 3\r" gives word "open" and value "3", and a value
    // may itself contain spaces. Empty lines, lines without a space and lines starting with a
    // space are skipped.
    while (!script.empty()) {
        const std::size_t end = script.find('\n');
        std::string_view line = script.substr(0, end);
        // A last line without '\n' is still taken, and the script then becomes empty.
        script = end == std::string_view::npos ? std::string_view{} : script.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos || blank == 0)
            continue; // not "<word> <value>"
        AddAnswer(line.substr(0, blank), std::string(line.substr(blank + 1)));
    }
}

std::optional<std::string> Recorder::NextAnswer(std::string_view word)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_answers.find(word);
    if (it == m_answers.end() || it->second.empty())
        return std::nullopt;
    // Each answer is consumed, so it is handed out only once.
    std::string value = std::move(it->second.front());
    it->second.pop_front();
    return value;
}

long Recorder::NextAnswerOr(std::string_view word, long fallback)
{
    const std::optional<std::string> value = NextAnswer(word);
    // The empty check is needed because strtol on "" returns 0 with *end == '\0', which would pass
    // as a number.
    if (!value || value->empty())
        return fallback;
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts decimal, 0x hex and leading-0 octal. The whole value must parse and must not
    // overflow: "x" leaves end at 'x' and so gives the fallback.
    const long number = std::strtol(value->c_str(), &end, 0);
    return errno == 0 && *end == '\0' ? number : fallback;
}

Recorder* ProcessRecorder()
{
    // The static is initialized once, even with concurrent first calls. An empty
    // OD_PLATFORM_RECORD counts as unset.
    static Recorder* const recorder = []() -> Recorder* {
        const char* path = std::getenv("OD_PLATFORM_RECORD");
        if (path == nullptr || *path == '\0')
            return nullptr;
        const char* answers = std::getenv("OD_PLATFORM_ANSWERS");
        return new Recorder(path, answers != nullptr ? answers : "");
    }();
    return recorder;
}

} // namespace platform::record
