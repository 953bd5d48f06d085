#pragma once

// Recording sink and scripted answers shared by the platform layers: in place of a real
// backend, a layer writes one line per event and takes its answers from a script.

#include <atomic>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::record {

// The field as it stands in a line: backslash, TAB and line end become \\, \t and \n.
std::string EscapeField(std::string_view field);

// word TAB field TAB field ... with every field escaped, ended by "\n".
std::string FormatLine(std::string_view word, std::span<const std::string_view> fields);
std::string FormatLine(std::string_view word, std::initializer_list<std::string_view> fields);

// Where a recording backend writes its lines and finds its answers. Safe for many threads.
class Recorder {
public:
    // Lines are kept in memory (Lines); answers come from AddAnswer.
    Recorder() = default;
    // Lines are appended to the file at recordPath (created with mode 0600); answers are read
    // once from the file at answersPath when one is given.
    Recorder(std::string recordPath, const std::string& answersPath);

    void Write(std::string_view word, std::span<const std::string_view> fields);
    void Write(std::string_view word, std::initializer_list<std::string_view> fields);
    // The lines written to memory, without their line end.
    std::vector<std::string> Lines() const;

    void AddAnswer(std::string_view word, std::string value);
    // Adds every "<word> <value>" line of a script text.
    void AddAnswers(std::string_view script);
    // The next scripted answer for word, taken from the queue of that word.
    std::optional<std::string> NextAnswer(std::string_view word);
    // The next answer as an integer (decimal, or hex with 0x); fallback when there is none or
    // it is not a number.
    long NextAnswerOr(std::string_view word, long fallback);

private:
    mutable std::mutex m_mutex;
    std::string m_recordPath; // empty: lines stay in memory
    std::vector<std::string> m_lines;
    std::map<std::string, std::deque<std::string>, std::less<>> m_answers;
};

// The process's recorder when OD_PLATFORM_RECORD names a file (answers from the file named
// by OD_PLATFORM_ANSWERS), null otherwise. Read once; the recorder lives for the process.
Recorder* ProcessRecorder();

// The backend a layer uses: the one installed by a test, else the recording backend over the
// process's recorder when there is one, else the real backend.
template <class TBackend>
class BackendSlotT {
public:
    // Null restores the default choice. The caller keeps the backend alive while installed.
    void Set(TBackend* backend) { m_installed.store(backend, std::memory_order_release); }

    template <class TReal, class TRecording>
    TBackend& Get()
    {
        if (TBackend* installed = m_installed.load(std::memory_order_acquire))
            return *installed;
        if (Recorder* recorder = ProcessRecorder()) {
            static TRecording recording(*recorder);
            return recording;
        }
        static TReal real;
        return real;
    }

private:
    std::atomic<TBackend*> m_installed{nullptr};
};

} // namespace platform::record
