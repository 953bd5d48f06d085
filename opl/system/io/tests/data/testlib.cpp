// A small shared library for the dynamic-library tests.
extern "C" {

int opl_testlib_loads = 0;

__attribute__((constructor)) static void CountLoad()
{
    ++opl_testlib_loads;
}

int opl_testlib_answer()
{
    return 42;
}
}
