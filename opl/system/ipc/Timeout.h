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
};

}  // namespace opl
