// A library in the translation library's place that lacks its export.
extern "C" __attribute__((visibility("default"))) int NotTheInitializer()
{
    return 1;
}
