#pragma once

#include <cstdint>

namespace opl {

// Limits of the library's waits, in milliseconds. No value means "for ever": 0 is one attempt and
// the largest value is merely a very long wait.
struct Timeout {
    using Type = std::uint32_t;

    // Every fixed limit written into the code (a 5000 ms stop, 200 ms passes, 15 s slices) is passed
    // through Fixed, so that tests can shorten all of them at once instead of sleeping.
    static Type Fixed(Type ms) noexcept;

    // Test-only: Fixed then answers ms * percent / 100 (at least 1 ms for a non-zero limit).
    // 100, the default, leaves every limit as written.
    static void SetFixedScaleForTests(unsigned percent) noexcept;

    // Test-only: the scale for as long as it lives, then 100 again. Meant for the one wait that a
    // test expects to run out: a wait that must succeed keeps its written limit, which a loaded
    // machine meets with room to spare.
    class CScaledForTests {
    public:
        explicit CScaledForTests(unsigned percent) noexcept { SetFixedScaleForTests(percent); }
        ~CScaledForTests() { SetFixedScaleForTests(100); }
        CScaledForTests(const CScaledForTests&) = delete;
        CScaledForTests& operator=(const CScaledForTests&) = delete;
    };
};

} // namespace opl
