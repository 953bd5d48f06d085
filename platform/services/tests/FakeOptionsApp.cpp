// A stand-in of the options app for tests: serves the request channel, appends each request it
// gets, as a request line, to the file named by OD_FAKE_RECORD, answers with OD_FAKE_ANSWER
// ("ok" unless it says "fail"), and ends after its first request or after 30 s without one.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/services/Channel.h"
#include "platform/services/Provider.h"
#include "platform/services/RequestLine.h"

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
bool g_served = false;

bool Record(const std::vector<std::string>& fields)
{
    const char* file = std::getenv("OD_FAKE_RECORD");
    if (file != nullptr)
        std::ofstream(file, std::ios::app) << platform::services::BuildLine(fields);
    const char* answer = std::getenv("OD_FAKE_ANSWER");
    std::lock_guard<std::mutex> guard(g_lock);
    g_served = true;
    g_changed.notify_all();
    return answer == nullptr || std::string(answer) != "fail";
}

} // namespace

int main()
{
    namespace services = platform::services;
    services::RegisterOpenFileHandler([](const std::string& path) {
        return Record({"open-file", path});
    });
    std::string why;
    if (!services::RegisterServicesProvider(
            services::kDriveOptionsService,
            [](const std::string& text) {
                return Record({"service", services::kDriveOptionsService, text});
            },
            &why)) {
        std::fprintf(stderr, "fake options app: %s\n", why.c_str());
        return 1;
    }
    {
        std::unique_lock<std::mutex> wait(g_lock);
        g_changed.wait_for(wait, std::chrono::seconds(30), [] {
            return g_served;
        });
    }
    services::StopRequestServer();
    return 0;
}
