#pragma once
// Text helpers of the launcher: splitting the launch-argument text and the shell-style
// expansion of an option value.

#include "JreStarter/src/linux/MacSystemUtils.h"
#include "opl/errinfo/RetCode.h"
#include "opl/types/Str.h"

template <class TList>
class CMacSystemUtils {
public:
    // Blank-separated words; a word that begins with a double quote runs to the next one (or the
    // end) and loses its quotes. Runs of blanks give no empty arguments, a quote inside a plain
    // word is kept, and a closing quote also ends its argument. An empty text leaves out alone.
    static opl::RetCodeFull ParseCmd(const opl::CStrW& cmd, TList& out)
    {
        if (cmd.IsEmpty()) {
            return opl::RetCodeFull();
        }
        out.clear();
        opl::CStrW text(cmd);
        text.Trim(L" ");
        const wchar_t* chars = text.Get();
        const size_t length = text.Length();
        size_t at = 0;
        while (at < length) {
            if (chars[at] == L' ') {
                ++at;
                continue;
            }
            size_t start = at;
            size_t end = 0;
            if (chars[at] == L'"') {
                start = at + 1;
                end = start;
                while (end < length && chars[end] != L'"') {
                    ++end;
                }
                at = end < length ? end + 1 : end;
            } else {
                end = start;
                while (end < length && chars[end] != L' ') {
                    ++end;
                }
                at = end;
            }
            out.push_back(opl::CStrW(chars + start, end - start));
        }
        return opl::RetCodeFull();
    }

    // The text becomes the first word of its expansion, or empty when it expands to no word;
    // command substitution is refused.
    static opl::RetCodeFull ExpandEnviromentStrings(opl::CStrW& text) { return MacSystemUtils::ExpandFirstWord(text); }
};
