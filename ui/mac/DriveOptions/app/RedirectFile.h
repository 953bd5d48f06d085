#pragma once
// Redirect files (".oapp"): small HTML pages whose first head carries a refresh meta element;
// the address after its first "url=" is what the file opens.

#include <cstddef>
#include <string>

namespace driveoptions {

enum class ERedirect { kOk, kUnreadable, kUnparsable, kUnrecognizable };

// Larger files are not read.
inline constexpr std::size_t kMaxRedirectFileBytes = 1024 * 1024;

// The refresh address of the file at path. The file must be UTF-8 text of at most
// kMaxRedirectFileBytes in a regular file (else kUnreadable; a FIFO is not waited on); it is
// parsed as HTML in recover mode without network access; a file without a head, a refresh meta
// element, a "url=" marker (case-sensitive) or an http or https address is kUnrecognizable, and
// so is one that holds a NUL (as a byte or a character reference), which would cut the address.
ERedirect ReadRedirectAddress(const std::string& path, std::string* address);

// The part of a refresh content after its first "url="; false when there is none.
bool AddressOfRefreshContent(const std::string& content, std::string* address);

} // namespace driveoptions
