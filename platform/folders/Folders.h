#pragma once

// Stands in for the folder manager's FSFindFolder with FSRefMakePath: the special folders by
// domain and four-character type, laid out as on the Mac under the home folder.

#include <cstdint>
#include <string>

namespace platform::folders {

typedef std::uint32_t OSType;
typedef short FolderDomain;

inline constexpr FolderDomain kSystemDomain = -32766;
inline constexpr FolderDomain kLocalDomain = -32765;
inline constexpr FolderDomain kUserDomain = -32763;

constexpr OSType FourCharCode(const char (&code)[5])
{
    return static_cast<OSType>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<OSType>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<OSType>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<OSType>(static_cast<unsigned char>(code[3]));
}

inline constexpr OSType kDocumentsFolder = FourCharCode("docs");
inline constexpr OSType kApplicationSupportFolder = FourCharCode("asup");
inline constexpr OSType kCachesFolder = FourCharCode("cach");
inline constexpr OSType kDesktopFolder = FourCharCode("desk");
inline constexpr OSType kCurrentUserFolder = FourCharCode("cusr");
inline constexpr OSType kTemporaryFolder = FourCharCode("temp");
inline constexpr OSType kApplicationsFolder = FourCharCode("apps");
inline constexpr OSType kEmpzFolder = FourCharCode("empz");
inline constexpr OSType kLogsFolder = FourCharCode("logs");
inline constexpr OSType kUsersFolder = FourCharCode("usrs");
inline constexpr OSType kKernelExtensionsFolder = FourCharCode("kext");
inline constexpr OSType kTrashFolder = FourCharCode("trsh");

// The longest path, in bytes with its terminator, that a lookup hands out.
inline constexpr std::size_t kMaxPathBytes = 1024;

struct FolderPath {
    std::string path;
    // Null on success; "FSFindFolder failed." when the folder is unknown, missing or cannot be
    // made, "FSRefMakePath failed" when its path is longer than kMaxPathBytes.
    const char* failure = nullptr;

    bool Ok() const { return failure == nullptr; }
};

// The folder's path. Home ($HOME, else the password entry's directory) and Logs are answered
// whether they exist or not; another missing folder fails unless create is set, which makes it
// (mode 0700 for user folders, 0755 otherwise).
FolderPath FindFolder(FolderDomain domain, OSType type, bool create);

} // namespace platform::folders
