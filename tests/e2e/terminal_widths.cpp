/*
 * terminal_widths.cpp - the width table of the harness's terminal.
 *
 * libvterm asks two functions how many columns a code point takes and
 * whether it joins the one before. The harness links libvterm statically
 * and defines both here, so the linker takes these in place of the
 * library's own: by default they answer as the C library does under
 * C.UTF-8 (the widths the editor counts with, and xterm's), and a test
 * can make them disagree for chosen code points through terminal_widths.
 */
#include "harness.h"

#include <clocale>
#include <cstdint>
#include <cwchar>
#include <locale.h>
#include <map>

namespace {

std::map<char32_t, int> &width_overrides()
{
    static std::map<char32_t, int> table;
    return table;
}

/* wcwidth under C.UTF-8, whatever the test process's own locale. */
int utf8_wcwidth(uint32_t cp)
{
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    locale_t before = uselocale(utf8);
    int w = wcwidth(static_cast<wchar_t>(cp));
    uselocale(before);
    return w;
}

int terminal_width(uint32_t cp)
{
    auto it = width_overrides().find(cp);
    if (it != width_overrides().end())
        return it->second;
    int w = utf8_wcwidth(cp);
    return w < 0 ? 1 : w;
}

} // namespace

extern "C" int vterm_unicode_width(uint32_t cp)
{
    return terminal_width(cp);
}

extern "C" int vterm_unicode_is_combining(uint32_t cp)
{
    return cp != 0 && terminal_width(cp) == 0;
}

terminal_widths::terminal_widths(std::vector<std::pair<char32_t, int>> widths)
{
    for (auto [cp, w] : widths)
        width_overrides()[cp] = w;
}

terminal_widths::~terminal_widths()
{
    width_overrides().clear();
}
