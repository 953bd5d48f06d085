/*
 * Hands out translators by instance id, creating each on its first request. InitializeInstance
 * applies the caller's log settings, then checks the process-wide registry. On a miss it takes
 * this initializer's mutex, checks again, then builds, filters, loads and registers a new
 * translator. The registry guards its map with its own mutex, and the process-wide one is never
 * destroyed.
 */
#include "I18n/src/I18nInitializer.h"

#include <memory>

#include "I18n/src/AmpersandRemoveFilter.h"
#include "I18n/src/I18nImpl.h"
#include "opl/system/ipc/AutoLock.h"
#include "opl/system/ipc/SafeSingleton.h"
#include "opl/system/log/Log.h"

namespace I18n {

using opl::CErrorPolicyStackFuncNamesOnly;
using opl::RetCodeFull;

namespace {

// The caller's log settings: its configuration file, and its log directory for every target.
void TakeLogSettings(const CI18nInitArgs& args)
{
    // An empty configuration path also leaves every target's log directory untouched.
    if (args.logConfig.IsEmpty())
        return;
    namespace log = opl::system::log;
    log::CLog::GetLogCfg().SetCfgFile(args.logConfig);
    for (log::FLogTarget* target = log::CLogTargets::GetNextTarget(nullptr); target != nullptr;
         target = log::CLogTargets::GetNextTarget(target))
        target->SetLogPath(args.logPath);
}

} // namespace

RetCodeFull CI18nInitializer::InitializeInstance(const CI18nInitArgs& args, FI18n** out)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CI18nInitializer::InitializeInstance", rc);
    if (out == nullptr) {
        rc.Set(O_E_INVALID_PARAMETER).AddInfo("output FI18n** argument is NULL");
        return rc;
    }
    try {
        TakeLogSettings(args);
        CI18nInstancesManager* registry = CI18nInstancesManager::stInstance();
        // Fast path: an id already registered is returned without taking the initializer's mutex.
        if (FI18n* known = registry->GetInstance(args.instanceId)) {
            *out = known;
            return rc;
        }
        opl::CAutoLock lock(m_mutex);
        // Checked again under the lock, since another caller of this initializer may have
        // registered the id meanwhile.
        if (FI18n* known = registry->GetInstance(args.instanceId)) {
            *out = known;
            return rc;
        }
        auto translator = std::make_unique<CI18nImpl>();
        // The translator owns the filter from here and deletes it when replaced or destroyed.
        translator->AttachFilter(new CAmpersandRemoveFilter());
        rc = translator->LoadLangFiles(args.masterLangFile, args.masterPlatformLangFile, args.editionLangFile,
                                       args.editionPlatformLangFile, args.languageId, args.failEditionNotPresent);
        // Only a loaded translator is registered, and it is released only after the registry has
        // accepted it.
        if (rc.Succeeded())
            rc = registry->AddInstance(args.instanceId, translator.get());
        if (rc.Succeeded()) {
            *out = translator.release();
            return rc;
        }
        // On failure the new translator is deleted, and the caller gets the failing code with
        // whatever the registry holds for the id, possibly null, as when another initializer
        // registered it first.
        translator.reset();
        *out = registry->GetInstance(args.instanceId);
    }
    OPL_CATCH_TO_RETCODE(rc)
    return rc;
}

void CI18nInitializer::ReleaseInitializer()
{
    delete this;
}

CI18nInstancesManager::~CI18nInstancesManager()
{
    for (auto& entry : m_instances)
        delete entry.second;
}

// Never destroyed: a host's other threads may still translate while the process exits.
CI18nInstancesManager* CI18nInstancesManager::stInstance()
{
    return opl::CSafeSingletonT<CI18nInstancesManager, opl::CStonCreateUsingNewT, opl::CStonNoDestroyT>::Instance();
}

RetCodeFull CI18nInstancesManager::AddInstance(unsigned int id, FI18n* instance)
{
    RetCodeFull rc;
    CErrorPolicyStackFuncNamesOnly ep_("CI18nInstancesManager::AddInstance", rc);
    if (instance == nullptr) {
        rc.Set(O_E_INVALID_PARAMETER).AddInfo("pInstance cannot be null");
        return rc;
    }
    opl::CAutoLock lock(m_mutex);
    // operator[] inserts a null slot for a new id, so only a non-null slot counts as taken.
    FI18n*& slot = m_instances[id];
    if (slot != nullptr) {
        rc.Set(O_E_NAME_EXISTS).AddInfo("Instance already initialized");
        return rc;
    }
    slot = instance;
    return rc;
}

FI18n* CI18nInstancesManager::GetInstance(unsigned int id)
{
    opl::CAutoLock lock(m_mutex);
    const auto found = m_instances.find(id);
    return found == m_instances.end() ? nullptr : found->second;
}

} // namespace I18n
