#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "ipc/testing/StubTest.h"
#include "tools/ipcgen/tests/longlines/longlines_w.h"
#include "tools/ipcgen/tests/sample/sample_e.h"
#include "tools/ipcgen/tests/sample/sample_f.h"
#include "tools/ipcgen/tests/sample/sample_i.h"
#include "tools/ipcgen/tests/sample/sample_p.h"
#include "tools/ipcgen/tests/sample/sample_s.h"
#include "tools/ipcgen/tests/sample/sample_w.h"

using namespace stubtest;
using namespace org::sample::api;
using oipc::exceptions::org::sample::errors::SampleException;
using oipc::exceptions::org::sample::errors::SampleException2;

namespace {

// If the file cannot be read, the marker text names the path. A comparison then fails with a
// readable message, and two unreadable files still differ because their paths differ.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return file ? text.str() : "(cannot read " + path + ")";
}

// ---- the golden files ------------------------------------------------------------------------

TEST(Generator, WritesTheReviewedSample)
{
    // These are the six headers the generator writes for one package.
    for (const char* name : {"sample_i.h", "sample_p.h", "sample_s.h", "sample_e.h", "sample_f.h", "sample_w.h"}) {
        SCOPED_TRACE(name);
        const std::string expected = ReadFile(std::string(IPCGEN_EXPECTED_DIR) + "/" + name);
        const std::string generated = ReadFile(std::string(IPCGEN_GENERATED_DIR) + "/" + name);
        // After a deliberate change of the generator, review the new output and refresh the
        // expected files: ipcgen.py --out tools/ipcgen/tests/data/expected
        //     --include-dir tools/ipcgen/tests/sample tools/ipcgen/tests/data/sample.ipcgen
        EXPECT_TRUE(expected == generated) << "the generated " << name << " differs from the expected file";
    }
}

// ---- the tree's format ----------------------------------------------------------------------

// What the command writes on its standard output; the status in *status.
std::string RunCommand(const std::string& command, int* status)
{
    // status stays -1 when popen fails; otherwise it is pclose's wait status, which is 0 only for
    // a clean exit 0. Only stdout is captured unless the command redirects stderr itself.
    std::string output;
    *status = -1;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t count = 0;
        while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, count);
        }
        *status = pclose(pipe);
    }
    return output;
}

// Where the two texts first differ: the line's number and both its forms.
std::string FirstDifference(const std::string& written, const std::string& formatted)
{
    std::istringstream left(written), right(formatted);
    std::string one, two;
    // Lines are compared in step, and a text that runs out first shows as (the end), so a missing
    // line counts as a difference.
    for (int number = 1;; ++number) {
        const bool more = static_cast<bool>(std::getline(left, one));
        const bool moreFormatted = static_cast<bool>(std::getline(right, two));
        // This is reached only when the texts differ in something getline hides, such as a final
        // newline present in one text and not the other.
        if (!more && !moreFormatted) {
            return "the same lines";
        }
        one = more ? one : "(the end)";
        two = moreFormatted ? two : "(the end)";
        if (one != two) {
            return "line " + std::to_string(number) + ":\n  written:      " + one + "\n  clang-format: " + two;
        }
    }
}

// The generator writes its headers in the tree's format, so that generated code reads like the
// rest; the sample with long names takes the line breaks the real packages have not met yet.
TEST(Generator, WritesTheTreesFormat)
{
    // An empty IPCGEN_CLANG_FORMAT, a failing --version or any version other than 14 skips the
    // test instead of failing it.
    const std::string clangFormat = IPCGEN_CLANG_FORMAT;
    if (clangFormat.empty()) {
        GTEST_SKIP() << "clang-format is not installed";
    }
    int status = 0;
    const std::string version = RunCommand("'" + clangFormat + "' --version", &status);
    if (status != 0 || version.find("version 14.") == std::string::npos) {
        GTEST_SKIP() << "the tree's format is that of clang-format 14, found: " << version;
    }
    std::vector<std::filesystem::path> headers;
    // IPCGEN_GENERATED_DIRS is a colon-separated list of folders. Only .h files directly inside
    // each folder are checked, not those in subfolders.
    std::istringstream dirs(IPCGEN_GENERATED_DIRS);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() == ".h") {
                headers.push_back(entry.path());
            }
        }
    }
    ASSERT_FALSE(headers.empty());
    // The assumed name finds the tree's .clang-format wherever the build is.
    const std::string options = " --assume-filename='" + std::string(IPCGEN_SOURCE_ROOT) + "/generated.h' < '";
    for (const std::filesystem::path& header : headers) {
        SCOPED_TRACE(header.string());
        const std::string written = ReadFile(header.string());
        // The header goes in on standard input, so the file is left untouched and the formatted
        // text comes back on stdout. A nonzero status stops the test.
        const std::string formatted = RunCommand("'" + clangFormat + "'" + options + header.string() + "'", &status);
        ASSERT_EQ(0, status);
        EXPECT_TRUE(written == formatted) << FirstDifference(written, formatted);
    }
}

// ---- faulty descriptions -----------------------------------------------------------------------

struct RunResult {
    // This is the wait status from RunCommand, or -1 when the temporary folder could not be made.
    int status;
    // This holds the generator's stdout and stderr together, because Generate redirects 2>&1.
    std::string output;
};

// Writes the description to bad.ipcgen in a fresh folder and runs the script there with both
// streams captured. It then deletes the input, any of the six p_*.h headers written for package p,
// and the folder. rmdir only succeeds if nothing else was left.
RunResult Generate(const std::string& description)
{
    char directory[] = "/tmp/ipcgen_test_XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        return {-1, "mkdtemp failed"};
    }
    const std::string path = std::string(directory) + "/bad.ipcgen";
    // The temporary ofstream is flushed and closed at the end of this statement, before the
    // generator runs.
    std::ofstream(path) << description;
    const std::string command =
        std::string(IPCGEN_PYTHON) + " " + IPCGEN_SCRIPT + " --out " + directory + " --include-dir x " + path + " 2>&1";
    RunResult result{-1, ""};
    result.output = RunCommand(command, &result.status);
    std::remove(path.c_str());
    std::remove((std::string(directory) + "/p_i.h").c_str());
    std::remove((std::string(directory) + "/p_p.h").c_str());
    std::remove((std::string(directory) + "/p_s.h").c_str());
    std::remove((std::string(directory) + "/p_e.h").c_str());
    std::remove((std::string(directory) + "/p_f.h").c_str());
    std::remove((std::string(directory) + "/p_w.h").c_str());
    rmdir(directory);
    return result;
}

TEST(Generator, RefusesFaultyDescriptions)
{
    const std::string head = "package p\nnamespace a.b\n";
    struct Case {
        std::string description;
        std::string message;
    };
    // Each message is matched as a substring of the output, so some rows give only its start. Rows
    // with a bad.ipcgen:N prefix also check the reported line.
    const std::vector<Case> cases = {
        {"namespace a\n", "bad.ipcgen:1: the description must start with a package line"},
        {head + "interface I\n    void f(boolean flag)\n",
         "bad.ipcgen:4: a parameter of kind boolean has no wire token"},
        {head + "interface I\n    void f(long value)\n", "a parameter of kind long has no wire token"},
        {head + "interface I\n    long f()\n", "long is allowed only in structure fields"},
        {head + "interface I\n    Foo f()\n", "unknown type 'Foo'"},
        {head + "interface I\n    void f(int[] values)\n", "array items are strings or structures"},
        {head + "interface I\n    void f()\n    int f()\n", "wire name 'f' occurs twice"},
        {head + "interface I\n    void f() throws E\n", "unknown exception 'E'"},
        {head + "interface I\n    void f()\n    void f(string s)\n", "method name 'f' occurs twice"},
        {head + "interface I\n    void f(string secret s)\n", "expected '[secret] <type> <name>'"},
        {head + "interface I\n    void f(string call)\n", "parameter name 'call' is taken"},
        {head + "structure S\n    I field\ninterface I\n    void f()\n", "a field is a string"},
        {head + "structure S\n", "structure 'S' has no fields"},
        {head + "interface I\n    void f()\ninterface J\n    void g()\nregister I\n",
         "interface 'J' is not registered"},
        {head + "interface I\n    void f()\nregister I I\n", "'I' is registered twice"},
        {"package p headers=i,p,s\nnamespace a\nexception E\n", "exceptions need the e header"},
        {"package p headers=i,p\n", "headers must include i, p and s"},
        {head + "    void f()\n", "a member line must follow a structure or interface"},
        {head + "interface I\n    void f(\n", "bad.ipcgen:4: the parameter list is not closed"},
        {head + "interface I\n    void f() extra\n", "expected '<result> <method>"},
        {head + "interface I surprise\n", "unknown interface option 'surprise'"},
        {head + "interface I\n    const NAME = \"a\\\"b\"\n", "expected 'const <NAME> = "},
        {head + "interface I\n    const get = \"a\"\n    void get_get()\n", "the constant 'get' is declared twice"},
        {head + "include missing.ipcgen\n", "bad.ipcgen:3: cannot read 'missing.ipcgen'"},
        {head + "include bad.ipcgen\n", "bad.ipcgen:3: 'bad.ipcgen' includes itself"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.description);
        const RunResult result = Generate(each.description);
        // A row passes only when there is both a nonzero exit and the expected message; the scoped
        // description shows which row failed.
        EXPECT_NE(0, result.status);
        EXPECT_NE(std::string::npos, result.output.find(each.message)) << result.output;
    }
}

// ---- the generated sample at work --------------------------------------------------------------

using stubtest::Render;

typedef oipc::CArrayT<opl::CStrW> CTexts;
typedef oipc::CArrayT<opl::CSimpleSmartPtrT<Item>> CItems;

// Only the name is set; other fields keep their defaults, which PlainItem encodes.
opl::CSimpleSmartPtrT<Item> MakeItem(const opl::CStrW& name)
{
    opl::CSimpleSmartPtrT<Item> item(Item::CreateInstance());
    item->Name = name;
    return item;
}

// This is declared ahead because item and array rendering call each other for nested parents and
// children.
std::string Render(const opl::CSimpleSmartPtrT<Item>& item);

// A null array renders as null, and elements are joined by | inside brackets, so an empty array
// shows as [] and stays distinct from null.
std::string Render(const opl::CSimpleSmartPtrT<CItems>& items)
{
    if (!items.IsValid()) {
        return "null";
    }
    std::string text = "[";
    for (int index = 0; index < items->GetSize(); ++index) {
        text += (index == 0 ? "" : "|") + Render((*items)[index]);
    }
    return text + "]";
}

// Renders name, Count, Flag, Stamp, Parent, Tags and Children in order inside braces, recursing
// into the nested ones. For example, getItem's answer renders as {n,1,1,2,null,[t],[]}.
std::string Render(const opl::CSimpleSmartPtrT<Item>& item)
{
    if (!item.IsValid()) {
        return "null";
    }
    return "{" + Narrow(item->Name) + "," + std::to_string(item->Count) + "," + std::to_string(item->Flag) + "," +
           std::to_string(item->Stamp) + "," + Render(item->Parent) + "," + Render(item->Tags) + "," +
           Render(item->Children) + "}";
}

// The block of an item whose fields other than the name are at their defaults.
Bytes PlainItem(const std::string& name)
{
    // The fields follow the order name, Count, Flag, Stamp, Parent, Tags and Children. A null
    // structure is I32(0) and a null array is I32(-1), as the null-answer and refused-argument
    // tests also use.
    return Block(Cat({Str(name), I32(0), Byte(0), I64(0), I32(0), I32(-1), I32(-1)}));
}

// This is the local Entry that CLocalCatalog::open returns; it records its call with Enter and
// answers res.
class CLocalEntry final : public CLocalObjectT<Entry> {
public:
    opl::CStrW getName() override
    {
        Enter("getName()");
        return L"res";
    }
};

// This is the local Catalog behind the servant tests. Each method records its call text with Enter
// and returns fixed values that the answer bytes in kCatalogCases encode.
class CLocalCatalog final : public CLocalObjectT<Catalog> {
public:
    opl::CSimpleSmartPtrT<Item> getItem(const opl::CStrW& name) override
    {
        Enter("getItem(" + Narrow(name) + ")");
        // The fields set here give getItem_string's answer bytes: Count 1, Flag 1, Stamp 2, no
        // parent, one tag and an empty children array.
        opl::CSimpleSmartPtrT<Item> item = MakeItem(name);
        item->Count = 1;
        item->Flag = 1;
        item->Stamp = 2;
        item->Tags = MakeArray<opl::CStrW>({L"t"});
        item->Children = MakeArray<opl::CSimpleSmartPtrT<Item>>({});
        return item;
    }
    opl::CSimpleSmartPtrT<CItems> listItems(const CTexts& names) override
    {
        Enter("listItems(" + std::to_string(names.GetSize()) + ")");
        opl::CSimpleSmartPtrT<CItems> items(CItems::CreateInstance());
        // SetSize sizes the result to the number of names before the loop fills each slot.
        EXPECT_TRUE(items->SetSize(names.GetSize()).Succeeded());
        for (int index = 0; index < names.GetSize(); ++index) {
            (*items)[index] = MakeItem(names[index]);
        }
        return items;
    }
    opl::CStrW describe(const Item& item, int depth) override
    {
        Enter("describe(" + Narrow(item.Name) + "," + std::to_string(depth) + ")");
        // Only the name d gives d/3, matching the describe case; any other name gives ?.
        return opl::CStrW((Narrow(item.Name) == "d" ? L"d/3" : L"?"));
    }
    void store(const CItems& items) override
    {
        std::string names;
        for (int index = 0; index < items.GetSize(); ++index) {
            // A null element is recorded as null, which the store case checks with store(x,null).
            names += (index == 0 ? "" : ",") + (items[index].IsValid() ? Narrow(items[index]->Name) : "null");
        }
        Enter("store(" + names + ")");
    }
    unsigned char contains(Entry* entry) override
    {
        Enter("contains(" + RenderObject(entry) + ")");
        return 2;
    }
    opl::CSimpleSmartPtrT<Entry> open(const opl::CStrW& name) override
    {
        Enter("open(" + Narrow(name) + ")");
        // The store and contains cases show a null argument as I32(0) and I64(0). The open case
        // answers with I64(1) for the returned entry.
        return new CLocalEntry();
    }
    int count() override
    {
        Enter("count()");
        return 42;
    }
};

// Each row gives a method's wire name, its argument bytes, its answer bytes, a call through the
// Catalog interface, the rendered result and the text the local object records. The proxy and
// servant tests both read this table.
const std::vector<MethodCase<Catalog>> kCatalogCases = {
    {"getItem_string", Str("n"),
     Block(Cat({Str("n"), I32(1), Byte(1), I64(2), I32(0), Cat({I32(1), Str("t")}), I32(0)})),
     [](Catalog& c) {
         return Render(c.getItem(L"n"));
     },
     "{n,1,1,2,null,[t],[]}", "getItem(n)"},
    {"listItems_string[]", Cat({I32(2), Str("a"), Str("b")}), Cat({I32(2), PlainItem("a"), PlainItem("b")}),
     [](Catalog& c) {
         return Render(c.listItems(*MakeArray<opl::CStrW>({L"a", L"b"})));
     },
     "[{a,0,0,0,null,null,null}|{b,0,0,0,null,null,null}]", "listItems(2)"},
    {"describe_org.sample.api.Item_int", Cat({PlainItem("d"), I32(3)}), Str("d/3"),
     [](Catalog& c) {
         return Render(c.describe(*MakeItem(L"d"), 3));
     },
     "s:d/3", "describe(d,3)"},
    {"store_org.sample.api.Item[]",
     Cat({I32(2), PlainItem("x"), I32(0)}),
     {},
     [](Catalog& c) {
         // The null second element is encoded as I32(0) after the plain x item.
         c.store(*MakeArray<opl::CSimpleSmartPtrT<Item>>({MakeItem(L"x"), nullptr}));
         return std::string("void");
     },
     "void",
     "store(x,null)"},
    {"contains_org.sample.api.Entry", I64(0), Byte(2),
     [](Catalog& c) {
         // The null Entry argument travels as the 64-bit zero in this row's argument bytes.
         return Render(c.contains(nullptr));
     },
     "b:2", "contains(null)"},
    {"open_string", Str("e"), I64(1),
     [](Catalog& c) {
         // The object answer I64(1) renders as proxy:1.
         return Render(c.open(L"e"));
     },
     "proxy:1", "open(e)"},
    {"count",
     {},
     I32(42),
     [](Catalog& c) {
         // Primitive results render with a type prefix, such as i for int, b for the byte result
         // and s for string.
         return Render(c.count());
     },
     "i:42",
     "count()"},
};

TEST(SampleProxy, EveryMethod)
{
    RunProxyCases(kCatalogCases);
}

TEST(SampleServant, EveryMethod)
{
    // RunServantCases also gets the local implementation to serve and the servant's class name.
    RunServantCases<Catalog, CCatalogServant, CLocalCatalog>(kCatalogCases, "CCatalogServant");
}

TEST(SampleProxy, NullStructuresAndArraysInAnswersAreNoFailure)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<Catalog> proxy = ProxyOf<Catalog>(session, kProxyId);
    // Replies are scripted in call order. A structure answer of I32(0) and an array answer of
    // I32(-1) decode to null pointers rather than failures.
    session->Script(ReturnValue(I32(0)));
    session->Script(ReturnValue(I32(-1)));
    EXPECT_EQ("null", Render(proxy->getItem(L"n")));
    EXPECT_EQ("null", Render(proxy->listItems(*MakeArray<opl::CStrW>({}))));
}

TEST(SampleProxy, DeclaredExceptionsArriveTyped)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<Catalog> proxy = ProxyOf<Catalog>(session, kProxyId);
    // The three queued replies answer, in order, the first getItem, the store call and the last
    // getItem.
    session->Script(ExceptionReply("org.sample.errors.SampleException", "one"));
    session->Script(ExceptionReply("org.sample.errors.SampleException2", "two"));
    session->Script(ExceptionReply("org.sample.errors.SampleException2", "three"));
    EXPECT_THROW(proxy->getItem(L"n"), SampleException);
    try {
        proxy->store(*MakeArray<opl::CSimpleSmartPtrT<Item>>({}));
        ADD_FAILURE() << "no exception";
    } catch (const SampleException2& exception) {
        EXPECT_STREQ("two", exception.GetInfo());
        EXPECT_STREQ("org.sample.errors.SampleException2", exception.GetName());
    }
    // getItem does not declare the second one.
    EXPECT_THROW(proxy->getItem(L"n"), oipc::CUnknownIpcException);
}

// A null Item or array is refused before the local object runs. Invoke still succeeds and nothing
// is recorded. The reply's exception text contains 0x1023 and a Where line naming the servant's
// Invoke function for that method.
TEST(SampleServant, StructureAndArrayArgumentsThatArriveAsNoneAreRefused)
{
    struct Case {
        const char* wireName;
        Bytes arguments;
        const char* frame;
    };
    // describe gets a null structure as I32(0), while store and listItems get a null array as
    // I32(-1).
    for (const Case& each : {Case{"describe_org.sample.api.Item_int", Cat({I32(0), I32(3)}), "Invoke_3_describe"},
                             Case{"store_org.sample.api.Item[]", I32(-1), "Invoke_4_store"},
                             Case{"listItems_string[]", I32(-1), "Invoke_2_listItems"}}) {
        SCOPED_TRACE(each.wireName);
        CSessionScope session;
        opl::CSimpleSmartPtrT<CLocalCatalog> object(new CLocalCatalog());
        oipc::SpServant servant(new CCatalogServant(kServantId, session.Session(), object));
        oipc::SpMessage reply;
        EXPECT_TRUE(servant->Invoke(IncomingCall(kServantId, each.wireName, each.arguments), &reply).Succeeded());
        // "(none)" means no method of the local object ran.
        EXPECT_EQ("(none)", object->Last());
        const std::string message = ExceptionOf(reply).second;
        EXPECT_NE(std::string::npos, message.find("0x1023")) << message;
        EXPECT_NE(std::string::npos, message.find(std::string("Where: CCatalogServantBase::") + each.frame)) << message;
    }
}

// The item has a parent with an empty tag array, a child with its own child, and a null array
// element. After encoding and decoding, the buffer must be fully consumed and both items must
// render the same. The literal spells out which arrays are empty and which are null.
TEST(SampleStructure, NestedStructuresAndArraysRoundTrip)
{
    CSessionScope session;
    opl::CSimpleSmartPtrT<Item> item = MakeItem(L"root");
    item->Parent = MakeItem(L"up");
    item->Parent->Tags = MakeArray<opl::CStrW>({});
    opl::CSimpleSmartPtrT<Item> child = MakeItem(L"child");
    child->Children = MakeArray<opl::CSimpleSmartPtrT<Item>>({MakeItem(L"grandchild")});
    item->Children = MakeArray<opl::CSimpleSmartPtrT<Item>>({child, nullptr});
    item->Stamp = -5;

    oipc::CBufferSerCtx ctx;
    CItemSerializable writer(session.Session(), &item);
    ASSERT_TRUE(writer.Encode(&ctx).Succeeded());
    opl::CSimpleSmartPtrT<Item> copy;
    CItemSerializable reader(session.Session(), &copy);
    ASSERT_TRUE(reader.Decode(&ctx).Succeeded());
    // Zero leftover bytes shows that the decoder read exactly what the encoder wrote.
    EXPECT_EQ(0, ctx.DataSize());
    EXPECT_EQ(Render(item), Render(copy));
    EXPECT_EQ("{root,0,0,-5,{up,0,0,0,null,[],null},null,"
              "[{child,0,0,0,null,null,[{grandchild,0,0,0,null,null,null}]}|null]}",
              Render(copy));
}

// Marker declares no methods, so its servant answers any wire name with an Unknown method
// exception in the reply, while Invoke itself succeeds.
TEST(SampleServant, AMarkerAnswersEveryCallAsUnknown)
{
    class CLocalMarker final : public CLocalObjectT<Marker> {};
    CSessionScope session;
    opl::CSimpleSmartPtrT<CLocalMarker> object(new CLocalMarker());
    oipc::SpServant servant(new CMarkerServant(kServantId, session.Session(), object));
    oipc::SpMessage reply;
    EXPECT_TRUE(servant->Invoke(IncomingCall(kServantId, "anything", {}), &reply).Succeeded());
    EXPECT_NE(std::string::npos, ExceptionOf(reply).second.find("Unknown method CMarkerServant::anything"));
}

// Interfaces are registered by their dotted names and the structure Item is not; Catalog's IPC
// root name is catalog.
TEST(SampleRegistration, EveryInterfaceAndNoStructure)
{
    oipc::CInterfaceTypeInfoRegister& registry = oipc::CInterfaceTypeInfoRegister::GetSingleton();
    ASSERT_NE(nullptr, registry.GetTypeInfo("org.sample.api.Catalog"));
    ASSERT_NE(nullptr, registry.GetTypeInfo("org.sample.api.Entry"));
    ASSERT_NE(nullptr, registry.GetTypeInfo("org.sample.api.Marker"));
    EXPECT_EQ(nullptr, registry.GetTypeInfo("org.sample.api.Item"));
    EXPECT_STREQ(L"catalog", Catalog::get_IPC_ROOT_NAME());
}

// ---- the wire names and the method table ------------------------------------------------------

TEST(SampleWireTable, RowsFollowTheDescription)
{
    // Finds a row by wire name with a linear scan and returns null when there is none.
    const auto row = [](const char* wireName) -> const oipc::CWireMethod* {
        for (const oipc::CWireMethod& each : oipc::kMethodTable_sample) {
            if (std::string(each.wireName) == wireName) {
                return &each;
            }
        }
        return nullptr;
    };
    // The marker has no methods and so no rows.
    EXPECT_EQ(8u, oipc::kMethodTable_sample.size());

    const oipc::CWireMethod* open = row(wire::Catalog::open);
    ASSERT_NE(nullptr, open);
    EXPECT_STREQ("open_string", open->wireName);
    EXPECT_STREQ("Catalog", open->interfaceName);
    EXPECT_EQ(oipc::EWireResult::Interface, open->result);
    EXPECT_STREQ("Entry", open->resultType);
    // IsSecret is asked per argument index. Here index 0 is secret, index 1 is not, and index 200
    // reads as not secret.
    EXPECT_TRUE(open->IsSecret(0));
    EXPECT_FALSE(open->IsSecret(1));
    EXPECT_FALSE(open->IsSecret(200));

    const oipc::CWireMethod* list = row(wire::Catalog::listItems);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(oipc::EWireResult::Array, list->result);
    EXPECT_STREQ("Item", list->resultType);
    // listItems records no secret arguments, so secretArgs is 0.
    EXPECT_EQ(0u, list->secretArgs);
    EXPECT_STREQ("Entry", row(wire::Entry::getName)->interfaceName);
}

TEST(SampleWireTable, RowsBrokenOverLinesAreOneMethodEach)
{
    // The long-name table also has eight rows, each with a wire name. The first row's name equals
    // the generated wire constant for its method.
    ASSERT_EQ(8u, oipc::kMethodTable_longlines.size());
    for (const oipc::CWireMethod& each : oipc::kMethodTable_longlines) {
        ASSERT_NE(nullptr, each.wireName);
    }
    EXPECT_STREQ(org::sample::longlines::interfaces::that::need::room::wire::AnInterfaceWithALongNameForAll::
                     takeRecordsByTheirFullNames,
                 oipc::kMethodTable_longlines[0].wireName);
}

} // namespace
