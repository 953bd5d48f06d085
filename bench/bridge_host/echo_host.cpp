// The floor of the bridge benchmark: a native-messaging host that writes every frame back.

#include <cstdint>
#include <cstdio>
#include <string>

int main()
{
    std::string text;
    for (;;) {
        std::uint32_t length = 0;
        if (std::fread(&length, sizeof length, 1, stdin) != 1 || length > (1u << 24))
            return 0;
        text.resize(length);
        if (length != 0 && std::fread(text.data(), 1, length, stdin) != length)
            return 0;
        if (std::fwrite(&length, sizeof length, 1, stdout) != 1 ||
            std::fwrite(text.data(), 1, length, stdout) != length || std::fflush(stdout) != 0)
            return 0;
    }
}
