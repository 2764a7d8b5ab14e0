/*
 * fuzz_term_input.cpp - the decoder of the terminal's bytes, fed streams
 * built from random pieces and cut into random blocks.
 *
 * Input layout: byte 0 seeds the block sizes the stream is cut into;
 * byte 1 picks the mode. In the raw mode the rest is fed as it is, and
 * only the sanitizers and the decoder's progress are checked. Otherwise
 * the rest is a program of pieces, each an operation byte and its data:
 * plain text (any byte but ESC and the control bytes), known key
 * sequences, an Escape before a known key sequence, SGR, X10 and rxvt
 * mouse reports with random numbers, random complete CSI sequences, OSC,
 * DCS, APC, PM and SOS strings of random text, and bracketed pastes of
 * any bytes. The typed text that comes out must be exactly the plain
 * text that went in, and the pasted text exactly the pastes: no byte from
 * inside a recognised or dropped sequence may ever be typed.
 */
#include "term_input.h"
#include "zorva.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct reader {
    const uint8_t *data;
    size_t size, at;
    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

const char *const known_keys[] = {
    "\033[A", "\033OB", "\033[H", "\033OF", "\033[1~", "\033[4~", "\033[7~", "\033[8~",
    "\033[3~", "\033[5~", "\033[6~", "\033OP", "\033[15~", "\033[[A", "\033[1;5C",
    "\033[3;2~", "\033[Z", "\033OM", "\033[c", "\033[3$", "\033[I", "\033[O", "\033[201~",
};

struct outcome {
    std::string typed, pasted;
};

/* Plain text: printable bytes and bytes 128-255 (ESC and control bytes
 * are keys, not text). */
void add_text(reader &r, std::string &stream, std::string &typed)
{
    int n = 1 + r.next() % 16;
    for (int i = 0; i < n; i++) {
        uint8_t b = r.next();
        if (b < 0x20 || b == 0x7f)
            b = static_cast<uint8_t>('a' + b % 26);
        stream += static_cast<char>(b);
        typed += static_cast<char>(b);
    }
}

std::string number(reader &r)
{
    return std::to_string(r.next() | (r.next() << 8));
}

/* A complete CSI of random bytes, steering clear of the three forms that
 * go on after their final byte (X10 mouse, the linux console's function
 * keys, a paste start) and of rxvt's digits-then-'$'. */
std::string random_csi(reader &r)
{
    std::string s = "\033[";
    int params = r.next() % 8, inter = r.next() % 3;
    for (int i = 0; i < params; i++)
        s += static_cast<char>(0x30 + r.next() % 16);
    for (int i = 0; i < inter; i++)
        s += static_cast<char>(0x20 + r.next() % 16);
    char final = static_cast<char>(0x40 + r.next() % 63);
    s += final;
    bool digits_then_dollar = params > 0 && inter > 0 && s[2 + params] == '$' &&
                              s.find_first_not_of("0123456789", 2) == 2u + static_cast<size_t>(params);
    if (s == "\033[M" || s == "\033[[" || s == "\033[200~" || digits_then_dollar)
        return "\033[A";
    return s;
}

std::string random_string_sequence(reader &r)
{
    static const char introducers[] = "]PX^_";
    std::string s = "\033";
    s += introducers[r.next() % 5];
    int n = r.next() % 32;
    for (int i = 0; i < n; i++) {
        char c = static_cast<char>(r.next());
        s += c == '\033' || c == '\007' ? 'x' : c;
    }
    s += r.next() & 1 ? "\007" : "\033\\";
    return s;
}

std::string random_paste(reader &r, std::string &pasted)
{
    int n = r.next() % 48;
    std::string text;
    for (int i = 0; i < n; i++)
        text += static_cast<char>(r.next());
    for (size_t at; (at = text.find("\033[201~")) != std::string::npos;)
        text[at] = 'x';
    pasted += text;
    return "\033[200~" + text + "\033[201~";
}

std::string build(reader &r, outcome *want)
{
    std::string stream;
    while (r.more()) {
        switch (r.next() % 9) {
        case 0:
            add_text(r, stream, want->typed);
            break;
        case 1:
            stream += known_keys[r.next() % (sizeof known_keys / sizeof known_keys[0])];
            break;
        case 2:
            stream += "\033";
            stream += known_keys[r.next() % (sizeof known_keys / sizeof known_keys[0])];
            break;
        case 3:
            stream += "\033[<" + number(r) + ";" + number(r) + ";" + number(r) + (r.next() & 1 ? "M" : "m");
            break;
        case 4:
            stream += "\033[M";
            for (int i = 0; i < 3; i++)
                stream += static_cast<char>(r.next());
            break;
        case 5:
            stream += "\033[" + number(r) + ";" + number(r) + ";" + number(r) + "M";
            break;
        case 6:
            stream += random_csi(r);
            break;
        case 7:
            stream += random_string_sequence(r);
            break;
        default:
            stream += random_paste(r, want->pasted);
            break;
        }
    }
    return stream;
}

/* Feeds the stream in blocks of pseudo-random sizes; collects what came. */
outcome decode(const std::string &stream, uint8_t seed)
{
    term_decoder d;
    term_decoder_init(&d);
    outcome got;
    uint32_t state = seed * 2654435761u + 1;
    size_t at = 0;
    while (at < stream.size()) {
        state = state * 1103515245u + 12345u;
        size_t block = 1 + (state >> 16) % 24;
        if (block > stream.size() - at)
            block = stream.size() - at;
        size_t end = at + block;
        int idle = 0;
        while (at < end) {
            term_event ev;
            size_t took = term_decoder_step(&d, stream.data() + at, end - at, &ev);
            at += took;
            idle = took == 0 && ev.kind == TERM_NONE ? idle + 1 : 0;
            if (idle > 2)
                abort(); /* the decoder makes no progress */
            if (ev.kind == TERM_KEY && ev.key >= 32 && ev.key <= 255 && ev.key != 127)
                got.typed += static_cast<char>(ev.key);
            if (ev.kind == TERM_TEXT)
                got.pasted.append(ev.text, ev.len);
            if (ev.kind == TERM_KEY && (ev.key < 0 || (ev.key > 255 && ev.key < KEY_MIN)))
                abort(); /* neither a byte nor a key code */
        }
    }
    term_event ev;
    while (term_decoder_expire(&d, &ev))
        if (ev.kind == TERM_KEY && ev.key >= 32 && ev.key <= 255 && ev.key != 127)
            got.typed += static_cast<char>(ev.key);
    return got;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    term_keys_reset();
    reader r{data, size, 2};
    if (data[1] % 4 == 0) {
        decode(std::string(reinterpret_cast<const char *>(data) + 2, size - 2), data[0]);
        return 0;
    }
    outcome want;
    std::string stream = build(r, &want);
    outcome got = decode(stream, data[0]);
    if (got.typed != want.typed || got.pasted != want.pasted)
        abort(); /* a byte of a sequence was typed, or text went missing */
    return 0;
}
