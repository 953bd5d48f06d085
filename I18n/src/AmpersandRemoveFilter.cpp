/*
 * Strips accelerator marks after translation: the first "(&" group up to its ")" is removed, then
 * each single "&" is dropped and the character after it kept. Nothing happens before translation.
 */
#include "I18n/src/AmpersandRemoveFilter.h"

namespace I18n {

void CAmpersandRemoveFilter::PreTranslate(opl::CStrW& /*text*/)
{
}

void CAmpersandRemoveFilter::PostTranslate(opl::CStrW& text)
{
    if (text.IsEmpty())
        return;
    const long group = text.Find(L"(&");
    if (group >= 0) {
        const long close = text.Find(L')', static_cast<std::size_t>(group));
        if (close >= 0)
            text.RemoveIdx(static_cast<std::size_t>(group), static_cast<std::size_t>(close) + 1);
    }
    wchar_t* s = text.Get();
    const std::size_t n = text.Length();
    std::size_t o = 0;
    for (std::size_t i = 0; i < n;) {
        // A trailing "&" is dropped; "&&" keeps one "&".
        if (s[i] == L'&' && ++i == n)
            break;
        s[o++] = s[i++];
    }
    text.Resize(o);
}

} // namespace I18n
