/*
 * main.cpp - the program's entry.
 *
 * Answers the informational options without touching the terminal;
 * refuses to run when standard input or output is not a terminal (piped
 * bytes would be taken as keys, and the screen would go into a file);
 * otherwise brings the editor up with the named file (or an empty
 * document), draws once and hands control to the main loop for good. The
 * program ends only through the quit path or the fatal path.
 */
#include "journal.h"
#include "zorva.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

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

    /* Checked before anything is read, written or created. */
    if (!isatty(STDIN_FILENO)) {
        fputs("zorva: standard input is not a terminal\n", stderr);
        return 1;
    }
    if (!isatty(STDOUT_FILENO)) {
        fputs("zorva: standard output is not a terminal\n", stderr);
        return 1;
    }

    init_editor();
    journal_start(path == nullptr);
    if (path)
        open_file(path);
    else
        build_empty_document();
    refresh_screen();
    for (;;)
        process_key();
}
