/*
 * Reads a redirect file in stages, each of which can end it with its own ERedirect. ReadSmallFile
 * bounds and reads the bytes, then IsUtf8 and HoldsNul check them before libxml2's HTML parser
 * sees them. The parsed tree is searched for a refresh meta element among the children of the
 * first head under the root element. Only the first refresh meta element decides: a bad one ends
 * the search with kUnrecognizable instead of moving on to later ones. The document and attribute
 * texts are held by unique_ptr with libxml2's free functions, so every return releases them.
 */
#include "ui/mac/DriveOptions/app/RedirectFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <strings.h>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include "opl/system/io/File.h"
#include "platform/launchservices/LaunchServices.h"

namespace driveoptions {

namespace {

// Deleters that let unique_ptr free the parsed document and libxml2-allocated strings.
struct SDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct SXmlFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};

// False when the file cannot be opened, is larger than kMaxRedirectFileBytes, or a read fails. The
// descriptor is closed on every path after a successful open.
bool ReadSmallFile(const std::string& path, std::string* bytes)
{
    const int fd = opl::system::io::OpenPlacedFile(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return false;
    }
    struct stat info;
    // The size from fstat is checked first, so an oversized file is rejected before any byte is
    // read.
    bool ok = ::fstat(fd, &info) == 0 && static_cast<unsigned long long>(info.st_size) <= kMaxRedirectFileBytes;
    bytes->clear();
    char buffer[16384];
    while (ok) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is simply retried.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the file and keeps ok true; a negative count is a read error and
        // makes it false.
        if (count <= 0) {
            ok = count == 0;
            break;
        }
        bytes->append(buffer, static_cast<size_t>(count));
        ok = bytes->size() <= kMaxRedirectFileBytes; // the file grew meanwhile
    }
    ::close(fd);
    return ok;
}

// Accepts only well-formed UTF-8. Overlong forms, surrogates, values above 0x10FFFF and the lead
// bytes C0, C1 and F5 to FF are refused; E2 82 AC passes as 0x20AC.
bool IsUtf8(const std::string& bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        size_t more = 0;
        unsigned long code = lead;
        if (lead < 0x80) {
            more = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        // The sequence's last byte would lie past the end, so a truncated sequence is refused.
        if (i + more >= bytes.size()) {
            return false;
        }
        for (size_t k = 1; k <= more; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by the number of continuation bytes to refuse overlong forms. E0 80 80 decodes
        // to 0, below 0x800, and is refused; ED A0 80 decodes to 0xD800, a surrogate, and is
        // refused too.
        const unsigned long least[] = {0, 0x80, 0x800, 0x10000};
        if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

// A value that XML allows as a character.
bool IsXmlChar(unsigned long value)
{
    return value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
           (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
}

// True when the text holds a NUL byte, or a numeric character reference that the parser turns
// into one: any whose value is no XML character ("&#0;", "&#1;", "&#xD800;", "&#x110000;"), or
// that has no digits ("&#;"). The parser's texts end at a NUL, so an address holding one would
// come out cut short.
bool HoldsNul(const std::string& text)
{
    if (text.find('\0') != std::string::npos) {
        return true;
    }
    // Searching again from at+2 finds references that follow each other, as in "&#65;&#0;".
    for (size_t at = text.find("&#"); at != std::string::npos; at = text.find("&#", at + 2)) {
        size_t i = at + 2;
        const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex) {
            ++i;
        }
        // The value stops growing once it is too large, as the parser's does.
        unsigned long value = 0;
        // Reads decimal digits, or hex digits after x: "&#x41;" gives 0x41, which is 65.
        for (; i < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            int digit = -1;
            if (std::isdigit(c)) {
                digit = c - '0';
            } else if (hex && std::isxdigit(c)) {
                digit = std::tolower(c) - 'a' + 10;
            }
            if (digit < 0) {
                break;
            }
            // The value stops growing once it reaches 0x110000, so "&#99999999999;" cannot
            // overflow; it ends above 0x10FFFF and counts as a NUL.
            if (value < 0x110000) {
                value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
            }
        }
        // A reference without digits, such as "&#;" or "&#x;", leaves the value at 0, which is no
        // XML character.
        if (!IsXmlChar(value)) {
            return true;
        }
    }
    return false;
}

// Only element nodes match, and the name is compared without case, so HEAD and head are the same.
bool NameIs(const xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && node->name != nullptr &&
           ::strcasecmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Looks at direct children only, so a head nested deeper in the tree is not found.
const xmlNode* FirstChildNamed(const xmlNode* parent, const char* name)
{
    for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (NameIs(child, name)) {
            return child;
        }
    }
    return nullptr;
}

// The attribute's value; attribute names of HTML compare without case.
bool Attribute(const xmlNode* node, const char* name, std::string* value)
{
    for (const xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
        if (attribute->name != nullptr && ::strcasecmp(reinterpret_cast<const char*>(attribute->name), name) == 0) {
            // Takes the attribute's text with entity references replaced. A null result is stored
            // as an empty value, and the first matching attribute wins.
            std::unique_ptr<xmlChar, SXmlFree> text(xmlNodeListGetString(node->doc, attribute->children, 1));
            *value = text ? reinterpret_cast<const char*>(text.get()) : "";
            return true;
        }
    }
    return false;
}

} // namespace

bool AddressOfRefreshContent(const std::string& content, std::string* address)
{
    const size_t marker = content.find("url=");
    if (marker == std::string::npos) {
        return false;
    }
    *address = content.substr(marker + 4);
    return true;
}

ERedirect ReadRedirectAddress(const std::string& path, std::string* address)
{
    std::string bytes;
    // A failed read and bytes that are not UTF-8 both count as unreadable.
    if (!ReadSmallFile(path, &bytes) || !IsUtf8(bytes)) {
        return ERedirect::kUnreadable;
    }
    // The NUL check runs before parsing, because the parser's strings would end at a NUL and cut
    // the address.
    if (HoldsNul(bytes)) {
        return ERedirect::kUnrecognizable;
    }
    // Recover mode keeps parsing malformed markup, NONET forbids network fetches, and errors and
    // warnings are not printed.
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, SDocFree> doc(
        htmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-8", options));
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root == nullptr) {
        return ERedirect::kUnparsable;
    }
    const xmlNode* head = FirstChildNamed(root, "head");
    if (head == nullptr) {
        return ERedirect::kUnrecognizable;
    }
    for (const xmlNode* meta = head->children; meta != nullptr; meta = meta->next) {
        std::string equiv;
        if (!NameIs(meta, "meta") || !Attribute(meta, "http-equiv", &equiv) ||
            ::strcasecmp(equiv.c_str(), "refresh") != 0) {
            continue;
        }
        std::string content;
        std::string found;
        // The first refresh element must carry a content with "url=" and an http or https address;
        // otherwise the whole file is kUnrecognizable.
        if (!Attribute(meta, "content", &content) || !AddressOfRefreshContent(content, &found) ||
            !platform::launchservices::IsHttpOrHttpsUrl(found)) {
            return ERedirect::kUnrecognizable;
        }
        *address = found;
        return ERedirect::kOk;
    }
    // The head has no meta element whose http-equiv is refresh.
    return ERedirect::kUnrecognizable;
}

} // namespace driveoptions
