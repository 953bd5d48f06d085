// A bundle executable for the bundle tests.
extern "C" __attribute__((visibility("default"))) int BundleFixtureAnswer()
{
    return 42;
}
