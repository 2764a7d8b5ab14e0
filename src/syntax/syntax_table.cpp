/*
 * syntax_table.cpp - the built-in languages and the choice of one by name.
 *
 * Six constant language records, tried in table order; the first whose
 * list of file-name endings holds the document name's ending (from its last
 * dot) becomes `ed.syntax`. Nothing here allocates; `ed.syntax` always
 * points into this table or is null (nothing coloured).
 */
#include "zorva.h"

#include <cstring>

/* ---- C family ---------------------------------------------------------- */

static const char *const c_filematch[] = {".c", ".h", ".cpp", ".hpp", ".cc", nullptr};
static const char *const c_keywords1[] = {
    "switch", "if", "while", "for", "break", "continue", "return", "else",
    "goto", "auto", "register", "extern", "const", "unsigned", "signed",
    "volatile", "do", "typeof", "_Bool", "_Complex", "_Imaginary", "case",
    "default", "sizeof", "enum", "union", "struct", "typedef", nullptr};
static const char *const c_keywords2[] = {
    "int", "char", "float", "double", "void", "long", "short", nullptr};

/* ---- shell --------------------------------------------------------------- */

static const char *const sh_filematch[] = {".sh", nullptr};
static const char *const sh_keywords1[] = {
    "if", "then", "else", "fi", "for", "in", "do", "done", "while", "until",
    "case", "esac", "function", "return", "export", "local", "read", "echo",
    "printf", "test", "exit", "break", "continue", "set", "unset", "trap",
    "eval", "exec", "source", ".", nullptr};

/* ---- JavaScript ---------------------------------------------------------- */

static const char *const js_filematch[] = {".js", nullptr};
static const char *const js_keywords1[] = {
    "function", "var", "let", "const", "if", "else", "for", "while", "do",
    "return", "break", "continue", "switch", "case", "default", "try",
    "catch", "finally", "throw", "new", "this", "super", "class", "extends",
    "import", "export", "await", "async", "yield", "typeof", "instanceof",
    "delete", "in", "void", "debugger", "with", nullptr};

/* ---- HTML ---------------------------------------------------------------- */

static const char *const html_filematch[] = {".html", ".htm", nullptr};
static const char *const html_keywords1[] = {
    "html", "head", "body", "title", "meta", "link", "script", "style",
    "div", "p", "a", "img", "ul", "ol", "li", "table", "tr", "td", "th",
    "form", "input", "button", "span", "h1", "h2", "h3", "h4", "h5", "h6",
    "br", "hr", "em", "strong", "b", "i", "code", "pre", nullptr};

/* ---- CSS ----------------------------------------------------------------- */

static const char *const css_filematch[] = {".css", nullptr};
static const char *const css_keywords1[] = {
    "color", "background-color", "font-size", "margin", "padding", "border",
    "display", "position", "width", "height", "top", "right", "bottom",
    "left", "text-align", "line-height", "font-family", "font-weight",
    "float", "clear", "overflow", "z-index", "opacity", "transform",
    "transition", "animation", "selector", "class", "id", "media",
    "keyframes", "from", "to", "important", nullptr};

/* ---- XML ----------------------------------------------------------------- */

static const char *const xml_filematch[] = {".xml", nullptr};
static const char *const xml_keywords1[] = {
    "xml", "version", "encoding", "root", "element", "attribute", "value",
    "item", "data", "note", "to", "from", "heading", "body", nullptr};

static const char *const no_keywords[] = {nullptr};

static const syntax_def lang_c = {c_filematch, c_keywords1, c_keywords2, "//", "/*", "*/"};
static const syntax_def lang_sh = {sh_filematch, sh_keywords1, no_keywords, "#", nullptr, nullptr};
static const syntax_def lang_js = {js_filematch, js_keywords1, no_keywords, "//", "/*", "*/"};
static const syntax_def lang_html = {html_filematch, html_keywords1, no_keywords, nullptr, "<!--", "-->"};
static const syntax_def lang_css = {css_filematch, css_keywords1, no_keywords, nullptr, "/*", "*/"};
static const syntax_def lang_xml = {xml_filematch, xml_keywords1, no_keywords, nullptr, "<!--", "-->"};

const syntax_def *const syntax_table[] = {
    &lang_c, &lang_sh, &lang_js, &lang_html, &lang_css, &lang_xml, nullptr};

/*
 * Chooses the language by the text from the last dot of the whole file
 * name (directory parts included) to its end: it must equal one of a
 * language's endings exactly, byte for byte. Highlights nothing; callers
 * re-highlight the lines when they want the new choice shown.
 */
void select_syntax_for_file()
{
    ed.syntax = nullptr;
    if (!ed.filename)
        return;
    const char *ending = strrchr(ed.filename, '.');
    if (!ending)
        return;
    for (int l = 0; syntax_table[l]; l++) {
        for (const char *const *m = syntax_table[l]->filematch; *m; m++) {
            if (strcmp(ending, *m) == 0) {
                ed.syntax = syntax_table[l];
                return;
            }
        }
    }
}
