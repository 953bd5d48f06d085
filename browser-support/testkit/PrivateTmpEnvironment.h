#pragma once
// The GoogleTest environment of a test program whose tests serve or reach the real per-user
// socket paths: it enters a private /tmp (PrivateTmp.h) before the first test, while the program
// still has one thread. Including this header registers it once per program.

#include <string>

#include <gtest/gtest.h>

#include "browser-support/testkit/PrivateTmp.h"

namespace bsupport::testkit {

class CPrivateTmpEnvironment : public testing::Environment {
public:
    void SetUp() override { stPrivate = EnterPrivateTmp(&stWhy); }

    static inline bool stPrivate = false; // /tmp is private from the first test on
    static inline std::string stWhy;      // why not, when it is not
};

inline testing::Environment* const kPrivateTmpEnvironment =
    testing::AddGlobalTestEnvironment(new CPrivateTmpEnvironment);

} // namespace bsupport::testkit
