/*
 * fuzz_config.cpp - the colour value parser and the configuration reader
 * over random files.
 *
 * The input is taken as one value text for parse_color, as the contents of
 * an open file for config_read, and as the .zorvarc of a temporary home
 * directory for load_config. Every colour number that comes out must lie
 * in -1 .. 255.
 */
#include "colors.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string rc_path;

void check_config()
{
    const int *f = &color_config.hl_normal;
    for (int k = 0; k < 9; k++) {
        if (f[k] < -1 || f[k] > 255)
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static char home[] = "/tmp/zorva-fuzz-config-XXXXXX";
    if (!mkdtemp(home))
        abort();
    setenv("HOME", home, 1);
    unsetenv("USERPROFILE");
    rc_path = std::string(home) + "/.zorvarc";
    atexit([] {
        unlink(rc_path.c_str());
        rmdir(home);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    int c = parse_color(text.c_str());
    if (c < -1 || c > 255)
        abort();

    set_default_colors();
    if (size > 0) {
        FILE *mem = fmemopen(text.data(), size, "r");
        if (!mem)
            abort();
        config_read(mem);
        fclose(mem);
        check_config();
    }

    FILE *f = fopen(rc_path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    load_config();
    check_config();
    return 0;
}
