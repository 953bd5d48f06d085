#pragma once
// An options app in the test process: the drive options service, recording each string it gets.

#include <mutex>
#include <string>
#include <vector>

#include "platform/services/Channel.h"
#include "platform/services/Provider.h"

namespace platform::services::testing {

class CRecordingService {
public:
    // Serves the service (answering `answer`); false with the reason when it cannot.
    bool Serve(bool answer, std::string* why)
    {
        return RegisterServicesProvider(
            kDriveOptionsService,
            [this, answer](const std::string& text) {
                std::lock_guard<std::mutex> guard(m_lock);
                m_received.push_back(text);
                return answer;
            },
            why);
    }

    std::vector<std::string> Received()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_received;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_received.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_received;
};

} // namespace platform::services::testing
