#pragma once
// Makes system calls of this process fail, as a system or a file system that refuses them
// would, in tests: each later call of a listed number fails with its error.

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace opl::testing {

struct CRefusal {
    unsigned number; // the system call (__NR_...)
    int error;
    // Where not 0: only a call whose second argument has none of these bits set is refused.
    unsigned unlessSecondHas = 0;
};

// False where the filter cannot be installed (then nothing is refused).
inline bool RefuseSystemCalls(std::initializer_list<CRefusal> refusals)
{
    std::vector<sock_filter> program;
    for (const CRefusal& refusal : refusals) {
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        const unsigned char rest = refusal.unlessSecondHas != 0 ? 3 : 1;
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, refusal.number, 0, rest));
        if (refusal.unlessSecondHas != 0) {
            program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])));
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, refusal.unlessSecondHas, 1, 0));
        }
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(refusal.error)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

} // namespace opl::testing
