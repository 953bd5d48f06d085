#pragma once

// The initializer that the library's export hands out, and the process-wide registry of
// translators by instance id.

#include <unordered_map>

#include "I18n/src/I18n.h"
#include "opl/system/ipc/Mutex.h"

namespace I18n {

class CI18nInitializer : public FI18nInitializer {
public:
    opl::RetCodeFull InitializeInstance(const CI18nInitArgs& args, FI18n** out) override;
    void ReleaseInitializer() override;

private:
    // Serialises the creation of translators through this initializer.
    opl::CMutex m_mutex;
};

// Owns the registered translators and deletes them with itself. The process-wide one is never
// destroyed: its callers keep its translators for the life of the process.
class CI18nInstancesManager {
public:
    CI18nInstancesManager() = default;
    virtual ~CI18nInstancesManager();
    CI18nInstancesManager(const CI18nInstancesManager&) = delete;
    CI18nInstancesManager& operator=(const CI18nInstancesManager&) = delete;

    // The process-wide registry, made once and never destroyed. May throw at its making (no memory).
    static CI18nInstancesManager* stInstance();

    opl::RetCodeFull AddInstance(unsigned int id, FI18n* instance);
    FI18n* GetInstance(unsigned int id);

private:
    opl::CMutex m_mutex;
    std::unordered_map<unsigned int, FI18n*> m_instances;
};

} // namespace I18n
