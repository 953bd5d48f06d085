#pragma once
// The line format of the options app's request channel: one request per connection, a line of
// TAB-separated, percent-escaped fields ending in "\n", answered by one line of the same form.
// Also the string of the Services hand-off: "file://localhost" and the percent-escaped path.

#include <cstddef>
#include <string>
#include <vector>

namespace platform::services {

// Longest line either side accepts, the "\n" included.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// A field with "%", the control bytes (0x00-0x1F, 0x7F) and every byte from 0x80 up written as
// "%XX" (upper-case hex), so that no field holds a TAB or a line end.
std::string EscapeField(const std::string& field);
// The bytes of an escaped field: every "%XX" (either case) decoded. False for a "%" that is not
// followed by two hex digits.
bool UnescapeField(const std::string& field, std::string* bytes);

// The fields escaped, joined by TAB, with "\n" at the end.
std::string BuildLine(const std::vector<std::string>& fields);
// The fields of a line (with or without its "\n"). False, with the reason, for an empty line, a
// line longer than kMaxLineBytes, a malformed escape or a field that holds a NUL byte.
bool ParseLine(const std::string& line, std::vector<std::string>* fields, std::string* why);

// The hand-off string of a UTF-8 path: "file://localhost" followed by the path with every byte
// escaped except A-Z a-z 0-9 - . _ ~ and "/", so ";" is "%3B", "%" "%25", "#" "%23", "?" "%3F".
std::string FileServiceString(const std::string& utf8Path);
// The path back from such a string: the prefix "file://localhost" is required and every "%XX"
// of the rest is decoded. False for another prefix, a malformed escape, a NUL byte or an empty
// path.
bool PathFromFileServiceString(const std::string& string, std::string* utf8Path);

} // namespace platform::services
