#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "certificate_expected.hpp"
#include "output/certificate_commands.hpp"
#include "support/scripted_device.hpp"

namespace kudocard::testing {
namespace {

constexpr std::string_view prompt_words = "Press any key to continue.";

bool shows_prompt(const Display& d) {
    return d.kind == DisplayKind::text && d.columns == 80 &&
           page_of(d)[19].substr(14, 40) == "             Press any key to continue. ";
}

// How long the user takes to answer the preview's prompt.
constexpr auto answer_time = 2000ms;

// A scripted device that also notes the virtual time of every frame and, when asked, plays
// a user who presses a key answer_time after the preview's prompt comes on the screen.
struct TimedDevice : ScriptedDevice {
    std::vector<std::chrono::milliseconds> frame_times;
    bool key_on_prompt = false;

    void present(const Display& d) override {
        frame_times.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(now() - Instant{}));
        ScriptedDevice::present(d);
        if (key_on_prompt && shows_prompt(d)) {
            key_on_prompt = false;
            at(now() + answer_time, KeyEvent::character('k'));
        }
    }
};

// The menu's display, as the commands find it and must leave it.
struct CommandRun {
    TimedDevice device;
    Console console{device};
    CertificateDesign design{"Jane Doe", "Mr Brown", "Best speller", "@@"};

    CommandRun() {
        device.keep_frames = 1000;
        console.set_mode(ScreenMode::graphics320);
        console.set_graphics_colours(1, 1);
        // The menu clears its inner rectangle before it calls a command.
        console.set_viewport(34, 14, 296, 176, 1, 2);
        console.clear_screen();
    }
    PageRows expected(EmblemVariant v) const {
        return usual_page(v, std::string(80, '@'), design.recipient, design.reason,
                          design.presenter);
    }
    void expect_menu_display_back() const {
        const Display& d = console.display();
        EXPECT_EQ(d.kind, DisplayKind::graphics320);
        EXPECT_EQ(d.background, 1);
        EXPECT_EQ(d.palette, 1);
        EXPECT_FALSE(d.viewport.has_value());
        // The commands only read the design.
        EXPECT_EQ(design.recipient, "Jane Doe");
        EXPECT_EQ(design.presenter, "Mr Brown");
        EXPECT_EQ(design.reason, "Best speller");
        EXPECT_EQ(design.border_pattern, "@@");
    }
};

// A page as the preview and print show it: 80-column text, written cells cyan on black.
void expect_certificate_screen(const Display& d, const PageRows& want) {
    ASSERT_EQ(d.kind, DisplayKind::text);
    ASSERT_EQ(d.columns, 80);
    EXPECT_TRUE(same_page(page_of(d), want));
    for (auto [row, col] : {std::pair{1, 1}, {4, 16}, {10, 21}, {18, 80}, {23, 80}}) {
        EXPECT_EQ(d.cell(row, col).fg, cyan) << row << "," << col;
        EXPECT_EQ(d.cell(row, col).bg, black) << row << "," << col;
    }
}

// 55 ticks of 18.2 a second.
constexpr auto pause_length = std::chrono::milliseconds(3022);

bool about(std::chrono::milliseconds got, std::chrono::milliseconds want) {
    return got >= want - 60ms && got <= want + 60ms;
}

TEST(PreviewCertificate, PageStandsWithoutPromptForThePauseThenAsksForAKey) {
    CommandRun run;
    run.device.key_on_prompt = true;
    preview_certificate(run.console, run.design);

    const auto& frames = run.device.frames;
    const auto& times = run.device.frame_times;
    ASSERT_EQ(frames.size(), times.size());
    std::optional<std::size_t> first_prompt;
    for (std::size_t i = 0; i < frames.size() && !first_prompt; ++i)
        if (shows_prompt(frames[i])) first_prompt = i;
    ASSERT_TRUE(first_prompt.has_value()) << "the prompt was never shown";
    ASSERT_GT(*first_prompt, 0u) << "the page was not shown before the prompt";

    // During the pause: the finished page and nothing else, from the start.
    EXPECT_EQ(times.front(), 0ms);
    for (std::size_t i = 0; i < *first_prompt; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        expect_certificate_screen(frames[i], run.expected(EmblemVariant::preview_emblem));
    }
    // Then the prompt at row 20, columns 28-53, on the same page; nothing else changed.
    EXPECT_TRUE(about(times[*first_prompt], pause_length)) << times[*first_prompt].count();
    PageRows with_prompt = run.expected(EmblemVariant::preview_emblem);
    put(with_prompt, 20, 15, "             Press any key to continue. ");
    EXPECT_EQ(with_prompt[19].find(prompt_words), 27u);
    expect_certificate_screen(frames[*first_prompt], with_prompt);

    // The preview waited for the key pressed at the prompt, and used it up.
    EXPECT_TRUE(about(run.device.elapsed(), pause_length + answer_time))
        << run.device.elapsed().count();
    EXPECT_TRUE(run.device.script_used_up());
    EXPECT_EQ(run.console.poll_key(), "");
    run.expect_menu_display_back();
    EXPECT_TRUE(run.device.printed.empty());
}

// What happens during the pause decides when the prompt comes and what ends the key wait.
struct PauseCase {
    const char* name;
    std::optional<KeyEvent> typed_ahead;   // waiting before the preview starts
    std::optional<KeyEvent> during_pause;  // goes down 1 s into the pause
    std::chrono::milliseconds prompt_at;   // virtual time the key wait starts
    bool needs_key_at_prompt;              // nothing was left for the key wait
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class PreviewPause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PreviewPause, EndsAndIsAnsweredAsTheKeysSay) {
    const PauseCase& c = GetParam();
    CommandRun run;
    run.device.key_on_prompt = c.needs_key_at_prompt;
    // Due before the console next looks, as a key typed while the page is drawn is.
    if (c.typed_ahead) run.device.key(*c.typed_ahead);
    if (c.during_pause) run.device.at(1000ms, *c.during_pause);

    preview_certificate(run.console, run.design);

    const auto end = c.prompt_at + (c.needs_key_at_prompt ? answer_time : 0ms);
    EXPECT_TRUE(about(run.device.elapsed(), end)) << run.device.elapsed().count();
    EXPECT_TRUE(run.device.script_used_up());
    EXPECT_EQ(run.console.poll_key(), "") << "the key that ended the wait was not used up";
    // No frame before the end of the pause carries the prompt.
    for (std::size_t i = 0; i < run.device.frames.size(); ++i)
        if (run.device.frame_times[i] < c.prompt_at - 60ms) {
            EXPECT_FALSE(shows_prompt(run.device.frames[i])) << "frame " << i;
        }
    run.expect_menu_display_back();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PreviewPause,
    ::testing::Values(
        PauseCase{"no_key", std::nullopt, std::nullopt, pause_length, true},
        // The key ends the pause and stays waiting, so it also serves as the key wait.
        PauseCase{"key_during_pause", std::nullopt, KeyEvent::character('x'), 1000ms, false},
        PauseCase{"function_key_during_pause", std::nullopt, KeyEvent::extended(scan::f1), 1000ms,
                  false},
        // Shift alone ends the pause but is no key: the prompt waits for a real one.
        PauseCase{"shift_alone_during_pause", std::nullopt, KeyEvent::modifier_alone(), 1000ms,
                  true},
        // A key already waiting does not shorten the pause, but answers the prompt at once.
        PauseCase{"key_typed_ahead", KeyEvent::character('x'), std::nullopt, pause_length, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PrintCertificate, SendsThePrintPageOnceAndReturnsWithoutWaiting) {
    CommandRun run;
    print_certificate(run.console, run.design);

    ASSERT_EQ(run.device.printed.size(), 1u);
    PageRows sent;
    for (int row = 0; row < 25; ++row) sent[row] = run.device.printed[0][row];
    EXPECT_TRUE(same_page(sent, run.expected(EmblemVariant::print_emblem)));
    // The printer was handed the screen the user sees while it prints: the page, no prompt.
    ASSERT_FALSE(run.device.frames.empty());
    const Display* page_frame = nullptr;
    for (const Display& d : run.device.frames)
        if (d.kind == DisplayKind::text) page_frame = &d;
    ASSERT_NE(page_frame, nullptr) << "the page was never shown";
    expect_certificate_screen(*page_frame, run.expected(EmblemVariant::print_emblem));

    EXPECT_EQ(run.device.elapsed(), 0ms);
    run.expect_menu_display_back();
}

TEST(PrintCertificate, TwiceSendsTheSamePageTwice) {
    CommandRun run;
    print_certificate(run.console, run.design);
    print_certificate(run.console, run.design);
    ASSERT_EQ(run.device.printed.size(), 2u);
    EXPECT_EQ(run.device.printed[0], run.device.printed[1]);
}

TEST(PrintCertificate, PreviewPageDiffersOnlyInTheEmblem) {
    CommandRun run;
    run.device.key_on_prompt = true;
    preview_certificate(run.console, run.design);
    print_certificate(run.console, run.design);
    ASSERT_EQ(run.device.printed.size(), 1u);
    const auto& sent = run.device.printed[0];
    const PageRows preview = run.expected(EmblemVariant::preview_emblem);
    for (int row = 1; row <= 25; ++row)
        if (row < 12 || row > 18) {
            EXPECT_EQ(sent[row - 1], preview[row - 1]) << row;
        }
    EXPECT_EQ(sent[19].find(prompt_words), std::string::npos);
}

// A copy that could not be handed over: the notice stands on row 25 of the certificate until
// a key, then the command goes on as after a good print.
TEST(PrintCertificate, NoticeOfAFailedPrintWaitsForAKeyThenTheMenuComes) {
    CommandRun run;
    const std::string notice = "Not printed: queue kudotest is stopped - press a key";
    run.device.print_result = {false, notice};
    run.device.at(2000ms, KeyEvent::character('z'));
    print_certificate(run.console, run.design);

    ASSERT_EQ(run.device.printed.size(), 1u);
    const Display* noticed = nullptr;
    for (const Display& d : run.device.frames)
        if (d.kind == DisplayKind::text && page_of(d)[24].find(notice) != std::string::npos)
            noticed = &d;
    ASSERT_NE(noticed, nullptr) << "the notice was never shown";
    // The page above it is untouched.
    PageRows want = run.expected(EmblemVariant::print_emblem);
    want[24] = page_of(*noticed)[24];
    EXPECT_TRUE(same_page(page_of(*noticed), want));

    EXPECT_EQ(run.device.elapsed(), 2000ms);
    EXPECT_EQ(run.console.poll_key(), "");
    run.expect_menu_display_back();
}

}  // namespace
}  // namespace kudocard::testing
