#pragma once
// Whether a shared library file asks the dynamic linker to keep it loaded once loaded (linked
// with -z nodelete: DF_1_NODELETE among the flags of its dynamic section), in tests. A library
// that the linker keeps for another reason (a unique C++ symbol) does not ask.

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace opl::testing {

inline bool AsksToStayLoaded(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Elf64_Ehdr header;
    if (image.size() < sizeof header || image.compare(0, SELFMAG, ELFMAG) != 0)
        return false;
    std::memcpy(&header, image.data(), sizeof header);
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        const std::size_t at = header.e_phoff + std::size_t{i} * header.e_phentsize;
        if (at + sizeof segment > image.size())
            return false;
        std::memcpy(&segment, image.data() + at, sizeof segment);
        if (segment.p_type != PT_DYNAMIC)
            continue;
        const std::size_t end = std::min<std::size_t>(segment.p_offset + segment.p_filesz, image.size());
        for (std::size_t entry = segment.p_offset; entry + sizeof(Elf64_Dyn) <= end; entry += sizeof(Elf64_Dyn)) {
            Elf64_Dyn dynamic;
            std::memcpy(&dynamic, image.data() + entry, sizeof dynamic);
            if (dynamic.d_tag == DT_NULL)
                break;
            if (dynamic.d_tag == DT_FLAGS_1 && (dynamic.d_un.d_val & DF_1_NODELETE) != 0)
                return true;
        }
    }
    return false;
}

} // namespace opl::testing
