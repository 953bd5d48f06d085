#pragma once
// Holds a thread inside its registration of fork handlers, so that a test can fork while another
// thread is amid it. A test program that uses this links the target opl_testing_held_atfork, which
// wraps pthread_atfork at link time: every registration of the program's own code passes here.

#include <chrono>

namespace opl::testing {

class CHeldForkRegistration {
public:
    // From here on, a thread that registers fork handlers waits inside the registration.
    CHeldForkRegistration();
    // Releases the held threads.
    ~CHeldForkRegistration();
    CHeldForkRegistration(const CHeldForkRegistration&) = delete;
    CHeldForkRegistration& operator=(const CHeldForkRegistration&) = delete;

    // Whether a thread waits inside a registration now.
    bool Holding() const;
    void Release();
};

} // namespace opl::testing
