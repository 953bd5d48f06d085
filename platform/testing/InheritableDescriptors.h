#pragma once

// Test helper: what a caller such as a JVM or a browser holds without close-on-exec, a file
// open for writing and a listening socket, which a program it starts must not inherit.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::testsupport {

class CInheritableDescriptors {
public:
    CInheritableDescriptors()
    {
        char pattern[] = "/tmp/inheritable.XXXXXX";
        m_file = ::mkstemp(pattern);
        if (m_file >= 0)
            ::unlink(pattern);
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_held = m_file >= 0 && ::fcntl(m_file, F_SETFD, 0) == 0 && m_listener >= 0 &&
                 ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(m_listener, 1) == 0;
    }
    ~CInheritableDescriptors()
    {
        if (m_listener >= 0)
            ::close(m_listener);
        if (m_file >= 0)
            ::close(m_file);
    }
    CInheritableDescriptors(const CInheritableDescriptors&) = delete;
    CInheritableDescriptors& operator=(const CInheritableDescriptors&) = delete;

    // True when both are open and inheritable.
    bool Held() const { return m_held; }

private:
    int m_file = -1;
    int m_listener = -1;
    bool m_held = false;
};

} // namespace platform::testsupport
