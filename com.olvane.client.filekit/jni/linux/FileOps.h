#pragma once
// The file operations Java lacks: a copy with its metadata, basic file information with the
// birth time and link count, and the exchange of two files.

#include <ctime>

#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

namespace filekit {

struct BasicFileInfo_t {
    long long size = 0;
    long long createTime = 0; // Java milliseconds; 0 where the file system keeps none
    long long lastModified = 0;
    long long lastAccess = 0;
    unsigned int numberOfLinks = 0;
};

// Paths are the bytes that the system takes.
class CFileOps {
public:
    // A regular file's data, mode, access and modification times and extended attributes.
    // Without overwrite an existing target fails with O_E_NAME_EXISTS. A source or target that
    // is not a regular file fails without being waited on (EISDIR for a directory, else EINVAL)
    // and is left as it was. The copy ends where the source ended while it was read.
    static opl::RetCodeFull CopyTo(const opl::CStrA& from, const opl::CStrA& to, bool overwrite);
    static opl::RetCodeFull GetBasicFileInformation(int fd, BasicFileInfo_t& info);
    // Swaps the two files (links followed) in one step.
    static opl::RetCodeFull ExchangeData(const opl::CStrA& path1, const opl::CStrA& path2);
    static long long TimeSpecToJavaTime(const timespec& time) noexcept
    {
        return static_cast<long long>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
    }
};

} // namespace filekit
