#pragma once
// The messenger's lines in the framework's "oipc" log namespace, at info severity.

namespace oipc {

class CTransportLog {
public:
    typedef void (*LineSink)(const char* function, const char* text);

    // function may be null: the line then carries no function name.
    static void Info(const char* function, const char* text);

    // Test-only: receives every line as well, whatever the log configuration.
    static void SetLineSinkForTests(LineSink sink);
};

} // namespace oipc
