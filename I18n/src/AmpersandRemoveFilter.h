#pragma once

// Removes the accelerator marks of menu and button texts after translation: a "(&X)" group
// and every single "&" ("&&" leaves one "&").

#include "I18n/src/I18n.h"

namespace I18n {

class CAmpersandRemoveFilter : public FI18NFilter {
public:
    void PreTranslate(opl::CStrW& text) override;
    void PostTranslate(opl::CStrW& text) override;
};

} // namespace I18n
