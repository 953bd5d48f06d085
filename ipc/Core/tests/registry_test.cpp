// The interface type registry: key order, look-ups, first registration wins, the alias of the
// generic remote object, and the forwarding and template type infos.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ipc/Core/InterfaceTypeInfo.h"
#include "ipc/Core/InterfaceTypeInfoRegister.h"
#include "ipc/Core/IpcProxy.h"
#include "ipc/Core/IpcServant.h"
#include "ipc/testing/CalcInterface.h"
#include "opl/testing/Wait.h"

namespace {

using oipc::CInterfaceName;
using oipc::CInterfaceTypeInfo;
using oipc::CInterfaceTypeInfoRegister;
using transport_test::CCalc;
using transport_test::CCalcProxy;
using transport_test::CCalcServant;
using transport_test::ICalc;

// A type info that only answers its name and counts what it is asked to make.
class CNamedTypeInfo final : public CInterfaceTypeInfo {
public:
    // Only the pointer is kept, not a copy of the text. The name must outlive the info, which is
    // why the tests pass literals and static arrays.
    explicit CNamedTypeInfo(const char* name) : m_sName(name) {}
    const char* GetClassName() const override { return m_sName; }
    // Records the id it was given and returns O_S_FALSE without making anything. CreateServant
    // records the id negated, so a test can tell which of the two calls was forwarded, and with
    // which id.
    opl::RetCodeFull CreateProxy(long long id, const oipc::SpSession&,
                                 opl::CSimpleSmartPtrT<oipc::FRemotable>*) const override
    {
        m_nLastId = id;
        return opl::RetCodeFull(O_S_FALSE);
    }
    opl::RetCodeFull CreateServant(long long id, const oipc::SpSession&, oipc::FRemotable*,
                                   oipc::SpServant*) const override
    {
        m_nLastId = -id;
        return opl::RetCodeFull(O_S_FALSE);
    }
    oipc::CIpcProxy* InterfaceToProxy(oipc::FRemotable*) const override { return nullptr; }

    // Mutable because the const creation methods write it.
    mutable long long m_nLastId = 0;

private:
    const char* m_sName;
};

// Reduces a full result to its number, so it can be compared with a constant's Value().
unsigned Code(const opl::RetCodeFull& rc)
{
    return rc.Num().Value();
}

// The cases pin down an unsigned byte order: "\x7f" sorts before "\x80", which a signed char
// comparison would reverse. A prefix sorts before any longer text, and the empty name sorts before
// all.
TEST(InterfaceNameTest, OrderIsBytewiseUnsignedWithPrefixFirst)
{
    struct Case {
        const char* left;
        const char* right;
        bool less;
    };
    const Case cases[] = {
        {"a", "b", true}, {"b", "a", false}, {"Z", "a", true},       {"ab", "abc", true},     {"abc", "ab", false},
        {"", "a", true},  {"a", "", false},  {"\x7f", "\x80", true}, {"\x80", "\x7f", false}, {"com.x", "com.x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CInterfaceName(c.left) < CInterfaceName(c.right), c.less) << c.left << " < " << c.right;
    }
    // Equal texts at different addresses are not less in either direction, so the key is the text,
    // not the pointer.
    const std::string copy = "com.x";
    EXPECT_FALSE(CInterfaceName("com.x") < CInterfaceName(copy.c_str()));
    EXPECT_FALSE(CInterfaceName(copy.c_str()) < CInterfaceName("com.x"));
}

TEST(InterfaceTypeInfoRegisterTest, LookupsByText)
{
    CInterfaceTypeInfoRegister registry;
    static const char kName[] = "com.olvane.test.Volume";
    const CNamedTypeInfo volume(kName);
    const CNamedTypeInfo empty("");
    const CInterfaceTypeInfo* infos[] = {&volume};
    registry.Register(infos, 1);

    // The lookup goes through a separate copy of the text, so it must compare contents.
    const std::string sameText = kName;
    EXPECT_EQ(registry.GetTypeInfo(sameText.c_str()), &volume);
    // A shorter name, a longer one and a change of case all miss. So does the empty name, until an
    // info with that name is registered.
    for (const char* missing : {"com.olvane.test.Volum", "com.olvane.test.VolumeX", "com.olvane.test.volume", ""}) {
        EXPECT_EQ(registry.GetTypeInfo(missing), nullptr) << missing;
    }
    const CInterfaceTypeInfo* emptyInfos[] = {&empty};
    registry.Register(emptyInfos, 1);
    EXPECT_EQ(registry.GetTypeInfo(""), &empty);
}

TEST(InterfaceTypeInfoRegisterTest, FailedLookupKeepsTheCallersPointer)
{
    CInterfaceTypeInfoRegister registry;
    const CNamedTypeInfo marker("marker");
    const CInterfaceTypeInfo* found = &marker;
    // The out pointer is preset to a marker to show that a failed lookup leaves it untouched.
    const opl::RetCodeFull rc = registry.GetTypeInfo("nothing.here", &found);
    EXPECT_EQ(Code(rc), O_E_BAD_TYPEID.Value());
    EXPECT_EQ(found, &marker);
    // The dump must hold the info line and the Where line, including the method's signature, each
    // indented by two spaces.
    const std::wstring dump = rc.Dump();
    EXPECT_NE(dump.find(L"  Cannot find interface typeinfo\n"), std::wstring::npos) << dump;
    EXPECT_NE(
        dump.find(L"  Where: CInterfaceTypeInfoRegister::GetTypeInfo [opl::RetCode "
                  L"(CInterfaceTypeInfoRegister::*PFN)(const char* sInterfaceName, const CInterfaceTypeInfo** )]\n"),
        std::wstring::npos)
        << dump;

    const CInterfaceTypeInfo* infos[] = {&marker};
    registry.Register(infos, 1);
    // Reset to null, so the test shows that a successful lookup writes the pointer.
    found = nullptr;
    EXPECT_EQ(registry.GetTypeInfo("marker", &found), O_S_OK);
    EXPECT_EQ(found, &marker);
}

TEST(InterfaceTypeInfoRegisterTest, FirstRegistrationOfANameWins)
{
    CInterfaceTypeInfoRegister registry;
    const CNamedTypeInfo first("dup.Name");
    const CNamedTypeInfo second("dup.Name");
    const CNamedTypeInfo third("dup.Name");
    // Of two infos with one name in the same call, the earlier wins. A later Register call does
    // not replace it. Registering zero infos from a null array is accepted and changes nothing.
    const CInterfaceTypeInfo* infos[] = {&first, &second};
    registry.Register(infos, 2);
    const CInterfaceTypeInfo* later[] = {&third};
    registry.Register(later, 1);
    registry.Register(nullptr, 0);
    EXPECT_EQ(registry.GetTypeInfo("dup.Name"), &first);
}

TEST(InterfaceTypeInfoRegisterTest, AliasOfTheGenericObject)
{
    const CNamedTypeInfo other("com.olvane.test.Other");
    // The generic object's text, but stored elsewhere: filed, yet no alias.
    static const char kLookalike[] = "com.olvane.client.ipc.objects.Object";
    const CNamedTypeInfo lookalike(kLookalike);
    // Static because the alias made for it keeps answering for this info for the rest of the
    // process. It must therefore live that long.
    static const CNamedTypeInfo generic(CInterfaceTypeInfoRegister::GenericObjectClassName());

    CInterfaceTypeInfoRegister withoutGeneric;
    const CInterfaceTypeInfo* package[] = {&other, &lookalike};
    withoutGeneric.Register(package, 2);
    EXPECT_EQ(withoutGeneric.GetTypeInfo("com.olvane.client.ipc.objects.Object"), &lookalike);
    // Without the real generic info, no alias is filed under the short name.
    EXPECT_EQ(withoutGeneric.GetTypeInfo("oipc.Object"), nullptr);

    CInterfaceTypeInfoRegister registry;
    const CInterfaceTypeInfo* internal[] = {&generic};
    registry.Register(internal, 1);
    EXPECT_EQ(registry.GetTypeInfo("com.olvane.client.ipc.objects.Object"), &generic);
    // The alias has a name of its own, the very pointer that oipc::Object::GetClassName returns.
    // It forwards creation to the generic info.
    const CInterfaceTypeInfo* alias = registry.GetTypeInfo("oipc.Object");
    ASSERT_NE(alias, nullptr);
    EXPECT_STREQ(alias->GetClassName(), "oipc.Object");
    EXPECT_EQ(alias->GetClassName(), oipc::Object::GetClassName());
    // Traced through the recorder: CreateProxy stores 41 as it is, and CreateServant then stores 3
    // as -3, both in the generic info.
    EXPECT_EQ(Code(alias->CreateProxy(41, oipc::SpSession(), nullptr)), O_S_FALSE.Value());
    EXPECT_EQ(generic.m_nLastId, 41);
    EXPECT_EQ(Code(alias->CreateServant(3, oipc::SpSession(), nullptr, nullptr)), O_S_FALSE.Value());
    EXPECT_EQ(generic.m_nLastId, -3);

    // The alias answers for the first generic type info of the process for good.
    static const CNamedTypeInfo laterGeneric(CInterfaceTypeInfoRegister::GenericObjectClassName());
    CInterfaceTypeInfoRegister another;
    const CInterfaceTypeInfo* again[] = {&laterGeneric};
    another.Register(again, 1);
    EXPECT_EQ(another.GetTypeInfo("com.olvane.client.ipc.objects.Object"), &laterGeneric);
    // The second registry files its own generic info under the long name. Its short name still
    // yields the alias returned earlier, which forwards to the first generic info.
    EXPECT_EQ(another.GetTypeInfo("oipc.Object"), alias);
}

TEST(InterfaceTypeInfoRegisterTest, SingletonIsOneObjectForEveryThread)
{
    // Eight threads race on the first use of the singleton, and every one must get the same
    // address.
    std::vector<const CInterfaceTypeInfoRegister*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] {
            seen[i] = &CInterfaceTypeInfoRegister::GetSingleton();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const CInterfaceTypeInfoRegister* registry : seen) {
        EXPECT_EQ(registry, &CInterfaceTypeInfoRegister::GetSingleton());
    }
}

// A child forked while other threads look types up finds the registry free: the fork holds its
// lock, which a thread of the parent that the child does not have may otherwise have held.
TEST(InterfaceTypeInfoRegisterTest, AChildForkedDuringLookUpsLooksUpAtOnce)
{
    CInterfaceTypeInfoRegister& registry = CInterfaceTypeInfoRegister::GetSingleton();
    const char* const name = CInterfaceTypeInfoRegister::GenericObjectClassName();
    std::atomic<bool> done{false};
    std::vector<std::thread> lookers;
    // Four threads look up without pause, so that a fork is likely to happen while one of them
    // holds the registry's lock.
    for (int t = 0; t < 4; ++t) {
        lookers.emplace_back([&] {
            while (!done.load()) {
                (void)registry.GetTypeInfo(name);
            }
        });
    }
    constexpr int kChildren = 50;
    int failed = 0;
    int hung = 0;
    for (int c = 0; c < kChildren; ++c) {
        const pid_t child = ::fork();
        // Only the forking thread exists in the child. EndIfHung puts a limit on its life, so a
        // lookup that blocks on an inherited lock shows up as a hang rather than stalling the
        // test. _Exit skips exit handlers and static destructors, which could touch state left by
        // threads that are not there.
        if (child == 0) {
            opl::testing::EndIfHung(30);
            (void)registry.GetTypeInfo(name);
            std::_Exit(0);
        }
        // A child that did not end well counts as a failure. hung is handed in for the failure
        // message, which reports how many children hung.
        failed += !opl::testing::EndsWell(child, hung);
    }
    // The lookers stop only after every child has been checked, so each fork happens with lookups
    // under way.
    done = true;
    for (std::thread& looker : lookers) {
        looker.join();
    }
    EXPECT_EQ(failed, 0) << hung << " of " << kChildren << " children hung";
}

// ---- the type info template -------------------------------------------------------------------

TEST(InterfaceTypeInfoImplTest, MakesProxiesAndServantsOfItsInterface)
{
    const oipc::CInterfaceTypeInfoImplT<ICalc, CCalcProxy, CCalcServant> info(ICalc::GetClassName());
    EXPECT_EQ(info.GetClassName(), ICalc::GetClassName());

    // Without a session a proxy has no remote reference to hand back.
    opl::CSimpleSmartPtrT<oipc::FRemotable> proxy;
    // With id 17 and a null session, a proxy is still made and keeps the id.
    ASSERT_EQ(info.CreateProxy(17, oipc::SpSession(), &proxy), O_S_OK);
    oipc::CIpcProxy* base = info.InterfaceToProxy(proxy);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->GetRemoteId(), 17);
    // The CIpcProxy base lies at another address than the FRemotable interface, so the conversion
    // has to adjust the pointer.
    EXPECT_NE(static_cast<void*>(base), static_cast<void*>(static_cast<oipc::FRemotable*>(proxy)));
    EXPECT_EQ(info.InterfaceToProxy(nullptr), nullptr);

    opl::CSimpleSmartPtrT<CCalc> local(new CCalc());
    // A local object that is not a proxy gives null, and so does a null pointer.
    EXPECT_EQ(info.InterfaceToProxy(static_cast<ICalc*>(local)), nullptr);
    oipc::SpServant servant;
    ASSERT_EQ(info.CreateServant(4, oipc::SpSession(), static_cast<ICalc*>(local), &servant), O_S_OK);
    EXPECT_EQ(servant->GetId(), 4);
    // A new servant starts with a peer reference count of 1 and wraps the object through its
    // FRemotable base.
    EXPECT_EQ(servant->GetPeerRefCount(), 1);
    EXPECT_EQ(servant->GetWrappedObject(), static_cast<oipc::FRemotable*>(static_cast<ICalc*>(local)));

    // Only the name changes. Proxy conversion is forwarded to info, which must outlive renamed.
    const oipc::CInterfaceTypeInfoImplForClass renamed(&info, "other.Name");
    EXPECT_STREQ(renamed.GetClassName(), "other.Name");
    EXPECT_EQ(renamed.InterfaceToProxy(proxy), base);
}

TEST(IpcProxyTest, TryAddRefFailsOnlyOnceTheCountIsZero)
{
    // TryAddRef fails while the count is 0, as for a new proxy that nobody holds, and succeeds
    // once the proxy is held. Release then returns the count left, 1.
    CCalcProxy* proxy = new CCalcProxy(2, oipc::SpSession());
    EXPECT_FALSE(proxy->TryAddRef()) << "nobody holds a new proxy yet";
    opl::CSimpleSmartPtrT<ICalc> held(proxy);
    EXPECT_TRUE(proxy->TryAddRef());
    EXPECT_EQ(proxy->Release(), 1);
}

} // namespace
