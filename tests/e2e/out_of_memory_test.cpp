/*
 * out_of_memory_test.cpp - running out of address space while loading a
 * large file and editing it.
 *
 * Under a range of address-space limits the editor must end in one of its
 * own ways - the fatal out-of-memory path, or an out-of-memory message and
 * then a normal quit - and never be killed by a signal (the terminal
 * library crashing on an allocation that failed after the document took
 * the rest).
 */
#include "harness.h"

#include <functional>
#include <string>

namespace {

const int message_row = 23;

bool sanitized_build()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

/* About 26 MB in 400000 lines of 64 bytes. */
std::string large_text()
{
    std::string line(63, 'a');
    line += '\n';
    std::string text;
    text.reserve(line.size() * 400000);
    for (int i = 0; i < 400000; i++)
        text += line;
    return text;
}

/* Waits until the editor has ended, shows an out-of-memory report, or
 * `done` holds. */
testing::AssertionResult settles(zorva_session &s, const std::function<bool()> &done)
{
    return s.wait_until([&] {
        return !s.running() || s.row_text(message_row).find("emory") != std::string::npos || done();
    }, 30000);
}

} // namespace

TEST(OutOfMemory, EveryAddressSpaceLimitEndsInTheEditorsOwnWayNeverInACrash)
{
    if (sanitized_build())
        GTEST_SKIP() << "a sanitizer runtime cannot start under an address-space limit";
    const std::string text = large_text();
    for (int limit_mb = 40; limit_mb <= 200; limit_mb += 4) {
        SCOPED_TRACE(std::to_string(limit_mb) + " MB");
        zorva_session s;
        ASSERT_TRUE(s.write_file("big.txt", text));
        launch_options opt;
        opt.address_space_limit = uint64_t(limit_mb) << 20;
        s.start({"big.txt"}, opt);
        ASSERT_TRUE(settles(s, [&] { return s.screen_contains("Opened file: big.txt"); }));
        if (s.running()) {
            s.type("x");
            ASSERT_TRUE(settles(s, [&] { return s.cursor() == term_pos{0, 1}; }));
        }
        if (s.running()) {
            s.send_key("ENTER");
            ASSERT_TRUE(settles(s, [&] { return s.cursor() == term_pos{1, 0}; }));
        }
        if (s.running()) {
            s.send_key("Ctrl+Z");
            ASSERT_TRUE(settles(s, [&] { return s.cursor() == term_pos{0, 1}; }));
        }
        if (s.running()) {
            /* A second Ctrl+Q when an edit went through and warns of it. */
            s.send_key("Ctrl+Q");
            ASSERT_TRUE(settles(s, [&] { return s.screen_contains("WARNING!"); }));
            if (s.running())
                s.send_key("Ctrl+Q");
            EXPECT_EQ(s.wait_exit(30000), 0) << "a running editor quits normally";
        } else {
            EXPECT_EQ(s.wait_exit(), 1);
            EXPECT_EQ(s.stderr_text().rfind("Fatal error: out of memory", 0), 0u) << s.stderr_text();
        }
        EXPECT_FALSE(s.alt_screen());
    }
}
