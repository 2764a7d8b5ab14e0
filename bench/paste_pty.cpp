/*
 * paste_pty.cpp - a bracketed paste through a pseudo-terminal, into any
 * editor, timed from outside.
 *
 *     paste_pty DOC_MIB PASTE_MB TIMEOUT_S [PROGRAM ARGS...]
 *
 * Writes a document of DOC_MIB MiB (lines of about 40 bytes) into a
 * fresh folder, starts PROGRAM ARGS... doc.txt there on a 24x80 terminal
 * (TERM=xterm-256color; the built editor when no program is given), waits
 * until it has loaded (its CPU time stays still for 0.5 s), then writes
 * one bracketed paste of PASTE_MB MB of text lines. The paste counts as
 * done when the program has read every byte of it and its CPU time has
 * stayed still for 0.3 s (that wait is not counted; CPU times are the
 * scheduler's, in nanoseconds). Prints the wall time,
 * the CPU time the program spent, its resident memory growth (after the
 * paste and at its peak, against the memory after the load), and each
 * growth as a multiple of the pasted text. Gives up after TIMEOUT_S s.
 */
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point t)
{
    return std::chrono::duration<double>(steady::now() - t).count();
}

/* CPU time of the process so far, in nanoseconds: the sum over its
 * threads of what the scheduler counts (finer than the clock ticks of
 * /proc/PID/stat, which move in steps of 10 ms). -1 once it is gone. */
long long cpu_ns(pid_t pid, bool main_thread_only = false)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (main_thread_only) {
        FILE *f = fopen((dir + "/" + std::to_string(pid) + "/schedstat").c_str(), "r");
        long long ns = -1;
        if (f && fscanf(f, "%lld", &ns) != 1)
            ns = -1;
        if (f)
            fclose(f);
        return ns;
    }
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -1;
    long long sum = 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        FILE *f = fopen((dir + "/" + e->d_name + "/schedstat").c_str(), "r");
        if (!f)
            continue;
        long long ns = 0;
        if (fscanf(f, "%lld", &ns) == 1)
            sum += ns;
        fclose(f);
    }
    closedir(d);
    return sum;
}

/* A field of /proc/PID/status in kB (VmRSS, VmHWM). */
long status_kb(pid_t pid, const char *field)
{
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    size_t len = strlen(field);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, len) == 0 && line[len] == ':')
            value = atol(line + len + 1);
    fclose(f);
    return value;
}

void reset_peak(pid_t pid)
{
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/clear_refs").c_str(), "w");
    if (f) {
        fputs("5", f);
        fclose(f);
    }
}

/* Reads whatever the program drew, so that it never blocks on output. */
void drain(int master)
{
    char buf[65536];
    while (read(master, buf, sizeof buf) > 0) {
    }
}

/* Waits until the CPU time of the process has not moved for `still_s`. */
bool wait_still(pid_t pid, int master, double still_s, steady::time_point deadline)
{
    long long last = cpu_ns(pid);
    steady::time_point since = steady::now();
    while (steady::now() < deadline) {
        drain(master);
        usleep(20000);
        long long now = cpu_ns(pid);
        if (now < 0)
            return false;
        if (now != last) {
            last = now;
            since = steady::now();
        } else if (seconds_since(since) >= still_s) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: paste_pty DOC_MIB PASTE_MB TIMEOUT_S [PROGRAM ARGS...]\n");
        return 2;
    }
    double doc_mib = atof(argv[1]), paste_mb = atof(argv[2]), timeout_s = atof(argv[3]);
    std::vector<char *> args;
    for (int i = 4; i < argc; i++)
        args.push_back(argv[i]);
    if (args.empty())
        args.push_back(const_cast<char *>(ZORVA_BIN));

    char dir[] = "/tmp/paste_pty.XXXXXX";
    if (!mkdtemp(dir))
        return 2;
    std::string doc_path = std::string(dir) + "/doc.txt";
    {
        FILE *f = fopen(doc_path.c_str(), "w");
        size_t want = static_cast<size_t>(doc_mib * 1024 * 1024);
        char line[64];
        for (size_t written = 0, i = 0; written < want; i++)
            written += static_cast<size_t>(fprintf(f, "    value_%07zu = compute(%zu, \"text\");\n", i, i % 97));
        fclose(f);
        (void)line;
    }
    std::string text;
    size_t paste_bytes = static_cast<size_t>(paste_mb * 1000 * 1000);
    for (size_t i = 0; text.size() < paste_bytes; i++)
        text += "pasted line " + std::to_string(i) + " with some words in it\n";
    std::string paste = "\033[200~" + text + "\033[201~";

    struct winsize ws = {24, 80, 0, 0};
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
        return 2;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        if (chdir(dir) != 0)
            _exit(127);
        setenv("TERM", "xterm-256color", 1);
        setenv("LANG", "C.UTF-8", 1);
        args.push_back(const_cast<char *>("doc.txt"));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    steady::time_point deadline = steady::now() + std::chrono::duration_cast<steady::duration>(
                                                      std::chrono::duration<double>(timeout_s));
    int status = 0;
    bool ok = wait_still(pid, master, 0.5, deadline);
    long rss_before = status_kb(pid, "VmRSS");
    long long cpu_before = cpu_ns(pid);
    reset_peak(pid);

    steady::time_point start = steady::now();
    size_t at = 0;
    while (ok && at < paste.size() && steady::now() < deadline) {
        ssize_t n = write(master, paste.data() + at, paste.size() - at);
        if (n > 0)
            at += static_cast<size_t>(n);
        else
            drain(master);
    }
    /* Every byte read by the program. */
    int unread = 1;
    while (ok && steady::now() < deadline && ioctl(slave, FIONREAD, &unread) == 0 && unread > 0)
        drain(master);
    double wall = seconds_since(start);
    /* Then its work on them: the time until its main thread stands still,
     * busy meaning more than a tenth of a processor (the clock's redraw
     * once a second is not work on the paste). */
    steady::time_point busy_from = steady::now();
    long long ticks = cpu_ns(pid);
    long long main_ticks = cpu_ns(pid, true);
    steady::time_point last_move = busy_from;
    while (ok && steady::now() < deadline) {
        drain(master);
        usleep(2000);
        long long now = cpu_ns(pid, true);
        if (now - main_ticks > 200000) {
            ticks = cpu_ns(pid);
            last_move = steady::now();
        }
        if (now != main_ticks) {
            main_ticks = now;
        } else if (std::chrono::duration<double>(steady::now() - last_move).count() >= 0.3) {
            break;
        }
    }
    bool finished = ok && unread == 0 && steady::now() < deadline;
    wall += std::chrono::duration<double>(last_move - busy_from).count();
    double cpu = static_cast<double>(ticks - cpu_before) / 1e9;
    long rss_after = status_kb(pid, "VmRSS"), peak = status_kb(pid, "VmHWM");
    double text_kb = static_cast<double>(text.size()) / 1024.0;
    if (finished)
        printf("%-40s paste %5.1f MB: wall %7.3f s  cpu %7.3f s  rss +%7.1f MB (%.2fx)  peak +%7.1f MB (%.2fx)\n",
               args[0], static_cast<double>(text.size()) / 1e6, wall, cpu, (rss_after - rss_before) / 1024.0,
               (rss_after - rss_before) / text_kb, (peak - rss_before) / 1024.0, (peak - rss_before) / text_kb);
    else
        printf("%-40s paste %5.1f MB: did not finish within %.0f s (cpu %.2f s so far)\n", args[0],
               static_cast<double>(text.size()) / 1e6, timeout_s, cpu);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    std::string rm = std::string("rm -rf ") + dir;
    return system(rm.c_str()) == 0 && finished ? 0 : 1;
}
