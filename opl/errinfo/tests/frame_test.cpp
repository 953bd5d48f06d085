/*
 * Exercises CErrorPolicyStackFuncNamesOnly, a per-function guard bound to a RetCodeFull that adds
 * a "Where: name" line when its function ends in failure. It also exercises OPL_CATCH_TO_RETCODE,
 * which turns a standard exception caught at a boundary into a result code. Nested frames add
 * their lines while unwinding, innermost first, so the dump reads from the failure outward. A
 * success gets no frame lines, and neither does a failure resumed before its function returns. An
 * exception of another type passes through the ladder unchanged.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "opl/errinfo/RetCode.h"

namespace {

using opl::CErrorPolicyStackFuncNamesOnly;
using opl::RetCodeFull;

// The system number is set before the code. On a success, SetSysErr turns the code into
// O_E_FAILURE, and the Set that follows replaces it with O_E_NOT_FOUND while ENOENT stays.
RetCodeFull Inner()
{
    RetCodeFull rc;
    // The frame is given the function's address and its printed name, but only the name appears in
    // the dump.
    CErrorPolicyStackFuncNamesOnly frame(&Inner, "Inner", rc);
    rc.SetSysErr(ENOENT);
    rc.Set(O_E_NOT_FOUND);
    rc.AddInfoW(L"file: %ls", L"/tmp/missing");
    return rc;
}

// With depth 0 it returns a plain success, and its frame adds nothing, which
// SucceededResultsAreNeverTouched relies on.
RetCodeFull Middle(int depth)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&Middle, "Middle", rc);
    // Inner's result is already promoted, so assigning it shares the info object, and Middle's
    // frame line lands after Inner's lines.
    if (depth > 0)
        rc = Inner();
    return rc;
}

class CWorker {
public:
    RetCodeFull Outer()
    {
        RetCodeFull rc;
        // A member function passes a member-function pointer and its qualified name as text.
        CErrorPolicyStackFuncNamesOnly frame(&CWorker::Outer, "CWorker::Outer", rc);
        rc = Middle(1);
        return rc;
    }
};

TEST(CallFrames, ThreeNestedFramesDumpByteForByte)
{
    CWorker worker;
    const RetCodeFull rc = worker.Outer();
    // Layout: a PI line with the hex code, name and text; a SYS line with the number and its text;
    // then a brace block of lines indented two spaces. The info line comes first, followed by the
    // frame lines, innermost first.
    EXPECT_EQ(std::wstring(rc.Dump()), L"PI: 0x100C - O_E_NOT_FOUND: Object not found\n"
                                       L"SYS: 2 - No such file or directory\n"
                                       L"{\n"
                                       L"  file: /tmp/missing\n"
                                       L"  Where: Inner\n"
                                       L"  Where: Middle\n"
                                       L"  Where: CWorker::Outer\n"
                                       L"}\n");
}

TEST(CallFrames, GeneralFailureWithOneFrameDumpsByteForByte)
{
    const RetCodeFull rc = []() {
        RetCodeFull result;
        // The lambda uses the constructor that takes only a name.
        CErrorPolicyStackFuncNamesOnly frame("Fails", result);
        result = O_E_FAILURE;
        return result;
    }();
    // SetSysErr was never called, so promoting the failure gave it the general number 14, which
    // the dump shows as Bad address.
    EXPECT_EQ(std::wstring(rc.Dump()), L"PI: 0x1001 - O_E_FAILURE: General unspecified error.\n"
                                       L"SYS: 14 - Bad address\n"
                                       L"{\n"
                                       L"  Where: Fails\n"
                                       L"}\n");
}

RetCodeFull Recovers()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&Recovers, "Recovers", rc);
    rc = Middle(1);
    // Resume resets the shared object to success and drops the Where lines that Inner and Middle
    // already added, so this frame then sees a success.
    if (rc == O_E_NOT_FOUND)
        rc.Resume();
    return rc;
}

TEST(CallFrames, SucceededResultsAreNeverTouched)
{
    const RetCodeFull plain = Middle(0);
    // A result that never failed is not even promoted.
    EXPECT_FALSE(plain.HasInfoObject());

    const RetCodeFull recovered = Recovers();
    EXPECT_TRUE(recovered.Succeeded());
    // Only the empty brace block remains; a success dump has no PI or SYS line.
    EXPECT_EQ(std::wstring(recovered.Dump()), L"{\n}\n");
}

TEST(CallFrames, FrameNamesItsFunction)
{
    RetCodeFull rc;
    const CErrorPolicyStackFuncNamesOnly frame(&Recovers, "Recovers", rc);
    EXPECT_STREQ(frame(), "Recovers");
    // The frame must fit in two pointers, although its constructor takes three arguments.
    static_assert(sizeof(CErrorPolicyStackFuncNamesOnly) == 2 * sizeof(void*));
}

// A boundary function: its body may throw, the ladder turns that into its result.
template <class Thrower>
RetCodeFull Boundary(Thrower thrower)
{
    // The frame is declared outside the try, so it is still alive after the ladder has set the
    // code. Its line therefore comes after any lines the thrower added.
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame("Boundary", rc);
    try {
        thrower(rc);
    }
    // The macro supplies the catch clauses that map each standard exception to a code. The what()
    // text is dropped, as the test below checks.
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

struct SExceptionCase {
    const char* name;
    void (*thrower)(RetCodeFull&);
    RetCodePi code;
};

// Both allocation failures map to O_E_NOT_ENOUGH_MEMORY. runtime_error, logic_error and
// underflow_error have no code of their own and fall back to O_E_FAILURE. The derived types are
// listed next to their bases, so the ladder must catch each derived type before its base;
// otherwise invalid_argument would come out as O_E_FAILURE.
const SExceptionCase kExceptionCases[] = {
    {"bad_alloc",
     [](RetCodeFull&) {
         throw std::bad_alloc();
     },
     O_E_NOT_ENOUGH_MEMORY},
    {"bad_array_new_length",
     [](RetCodeFull&) {
         throw std::bad_array_new_length();
     },
     O_E_NOT_ENOUGH_MEMORY},
    {"bad_exception",
     [](RetCodeFull&) {
         throw std::bad_exception();
     },
     O_E_BAD_EXCEPTION},
    {"bad_cast",
     [](RetCodeFull&) {
         throw std::bad_cast();
     },
     O_E_BAD_CAST},
    {"bad_typeid",
     [](RetCodeFull&) {
         throw std::bad_typeid();
     },
     O_E_BAD_TYPEID},
    {"invalid_argument",
     [](RetCodeFull&) {
         throw std::invalid_argument("what");
     },
     O_E_INVALID_PARAMETER},
    {"overflow_error",
     [](RetCodeFull&) {
         throw std::overflow_error("what");
     },
     O_E_OVERFLOW_ERROR},
    {"out_of_range",
     [](RetCodeFull&) {
         throw std::out_of_range("what");
     },
     O_E_OUT_OF_RANGE},
    {"length_error",
     [](RetCodeFull&) {
         throw std::length_error("what");
     },
     O_E_LENGTH_ERROR},
    {"runtime_error",
     [](RetCodeFull&) {
         throw std::runtime_error("what");
     },
     O_E_FAILURE},
    {"logic_error",
     [](RetCodeFull&) {
         throw std::logic_error("what");
     },
     O_E_FAILURE},
    {"underflow_error",
     [](RetCodeFull&) {
         throw std::underflow_error("what");
     },
     O_E_FAILURE},
};

TEST(ExceptionLadder, StandardExceptionsGetTheirCodesAndTheFrameLine)
{
    for (const SExceptionCase& c : kExceptionCases) {
        SCOPED_TRACE(c.name);
        const RetCodeFull rc = Boundary(c.thrower);
        EXPECT_EQ(rc.Num(), c.code);
        const std::wstring dump(rc.Dump());
        EXPECT_NE(dump.find(L"{\n  Where: Boundary\n}\n"), std::wstring::npos) << dump.c_str();
        // The exception's message must not leak into the dump.
        EXPECT_EQ(dump.find(L"what"), std::wstring::npos);
    }
}

TEST(ExceptionLadder, OutOfRangeDumpsByteForByte)
{
    const RetCodeFull rc = Boundary([](RetCodeFull&) {
        throw std::out_of_range("index");
    });
    EXPECT_EQ(std::wstring(rc.Dump()), L"PI: 0x1009 - O_E_OUT_OF_RANGE: Index outof range.\n"
                                       L"SYS: 14 - Bad address\n"
                                       L"{\n"
                                       L"  Where: Boundary\n"
                                       L"}\n");
}

RetCodeFull ThrowsAResult()
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly frame(&ThrowsAResult, "ThrowsAResult", rc);
    rc = O_E_CANT_MODIFY;
    rc.AddInfo("read-only");
    // The thrown copy shares the info object with rc, so "read-only" and this frame's line, added
    // while unwinding, travel with the exception into Boundary's result.
    rc.ThrowIfFailed();
    return rc;
}

TEST(ExceptionLadder, AThrownResultKeepsItsLinesAndGainsTheFrameLine)
{
    const RetCodeFull rc = Boundary([](RetCodeFull&) {
        ThrowsAResult();
    });
    EXPECT_EQ(rc.Num(), O_E_CANT_MODIFY);
    // Order: the thrower's own line, then the frames from the thrower outward to the boundary.
    EXPECT_NE(std::wstring(rc.Dump()).find(L"{\n  read-only\n  Where: ThrowsAResult\n  Where: Boundary\n}\n"),
              std::wstring::npos);
}

TEST(ExceptionLadder, LinesAddedBeforeTheExceptionStay)
{
    const RetCodeFull rc = Boundary([](RetCodeFull& result) {
        result.AddInfo("before");
        throw std::length_error("too long");
    });
    EXPECT_EQ(rc.Num(), O_E_LENGTH_ERROR);
    // The ladder sets the code but keeps the lines already in the result, and the frame line
    // follows them.
    EXPECT_NE(std::wstring(rc.Dump()).find(L"{\n  before\n  Where: Boundary\n}\n"), std::wstring::npos);
}

TEST(ExceptionLadder, OtherExceptionsPassOn)
{
    RetCodeFull seen;
    try {
        Boundary([](RetCodeFull& result) {
            result = O_E_INVALID_DATA;
            // An int matches no clause of the ladder, so it leaves Boundary and reaches the
            // caller's catch.
            throw 42;
        });
    } catch (int value) {
        EXPECT_EQ(value, 42);
        seen = O_S_OK;
    }
    EXPECT_TRUE(seen.Succeeded());
}

} // namespace
