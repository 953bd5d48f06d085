// A library in the translation library's place whose export hands back no initializer.
namespace I18n {
class FI18nInitializer;
}

extern "C" __attribute__((visibility("default"))) void GetInitializer(I18n::FI18nInitializer** out)
{
    *out = nullptr;
}
