/*
 * main.cpp - the program's entry.
 *
 * Answers the informational options without touching the terminal;
 * otherwise brings the editor up with the named file (or an empty
 * document), draws once and hands control to the main loop for good. The
 * program ends only through the quit path or the fatal path.
 */
#include "zorva.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : nullptr;
    if (path && (strcmp(path, "--version") == 0 || strcmp(path, "-v") == 0)) {
        printf("zorva %s\n", ZORVA_VERSION);
        return 0;
    }
    if (path && (strcmp(path, "--help") == 0 || strcmp(path, "-h") == 0)) {
        puts("Usage: zorva [filename]");
        return 0;
    }

    init_editor();
    if (path)
        open_file(path);
    else
        build_empty_document();
    refresh_screen();
    for (;;)
        process_key();
}
