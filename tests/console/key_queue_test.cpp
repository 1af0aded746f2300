// The key queue's bound: a flood of keys while the program pauses or prints keeps the first
// keys whole, loses the rest with one beep, and leaves the program answering at once.
#include <gtest/gtest.h>

#include <string>

#include "console/key_queue.hpp"
#include "console_fixture.hpp"

namespace kudocard::testing {
namespace {

using std::chrono::milliseconds;
constexpr std::size_t bound = KeyQueue::capacity;

// The keys of a long paste, a letter each, cycling through the alphabet.
std::string paste_of(std::size_t keys) {
    std::string text;
    for (std::size_t i = 0; i < keys; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

void schedule(ScriptedDevice& device, milliseconds at, const std::string& text) {
    for (const char c : text) device.at(at, KeyEvent::character(static_cast<std::uint8_t>(c)));
}

// The keyboard's bound, and a smaller one of a queue's own (a browser session's).
TEST(KeyQueue, HoldsAtMostItsCapacityAndTellsTheFirstKeyLostOfEachFlood) {
    for (const std::size_t limit : {bound, std::size_t{3}}) {
        SCOPED_TRACE(limit);
        KeyQueue keys(limit);
        for (std::size_t i = 0; i < limit; ++i)
            ASSERT_EQ(keys.push_back(KeyEvent::character('a')), KeyQueue::Pushed::kept);
        EXPECT_EQ(keys.push_back(KeyEvent::character('b')), KeyQueue::Pushed::lost_first);
        EXPECT_EQ(keys.push_back(KeyEvent::break_pressed()), KeyQueue::Pushed::lost);
        EXPECT_EQ(keys.size(), limit);
        EXPECT_FALSE(keys.holds_break()) << "a break lost is no break waiting";
        EXPECT_EQ(keys.back(), KeyEvent::character('a'));
        // Room again: the next key is kept, and the next flood is a new one.
        keys.pop_front();
        EXPECT_EQ(keys.push_back(KeyEvent::break_pressed()), KeyQueue::Pushed::kept);
        EXPECT_TRUE(keys.holds_break());
        EXPECT_EQ(keys.push_back(KeyEvent::character('c')), KeyQueue::Pushed::lost_first);
        keys.clear();
        EXPECT_EQ(keys.push_back(KeyEvent::character('d')), KeyQueue::Pushed::kept);
    }
}

using KeyQueueInConsole = ConsoleTest;

// 10,000 keys pasted during the preview's pause: it ends at the first, which is taken first
// (the queue then empty again), and the next `bound` come in order; one beep for the rest.
TEST_F(KeyQueueInConsole, APasteDuringAPauseTypesItsFirstPartWholeAndBeepsOnce) {
    const std::string paste = paste_of(10000);
    schedule(device, milliseconds(700), paste);
    device.at(milliseconds(5000), KeyEvent::character('z'));
    console.pause(3);
    EXPECT_EQ(device.elapsed(), milliseconds(700));
    std::string typed;
    for (std::size_t i = 0; i < bound + 1; ++i) typed += console.poll_key();
    EXPECT_EQ(typed, paste.substr(0, bound + 1));
    // The rest was lost: the next key is the one typed afterwards, taken at once.
    EXPECT_EQ(console.poll_key(), "z");
    EXPECT_EQ(device.elapsed(), milliseconds(5000));
    EXPECT_EQ(device.beeps, 1);
}

// The same flood while a copy is handed over: Esc, typed when the queue is full, still
// cancels it; the notice then waits for a key of its own, with one beep for the keys lost.
TEST_F(KeyQueueInConsole, AFloodDuringAPrintWaitBeepsOnceAndEscStillCancels) {
    start_text80();
    device.print_takes = milliseconds(10000);
    schedule(device, milliseconds(2000), paste_of(10000));
    device.at(milliseconds(2500), KeyEvent::character(chars::escape, scan::escape));
    device.at(milliseconds(3000), KeyEvent::character('k'));
    console.print_screen();
    EXPECT_EQ(device.cancels, 1);
    EXPECT_EQ(device.elapsed(), milliseconds(3000));  // the notice waited for its key
    EXPECT_EQ(device.beeps, 1);
    EXPECT_EQ(console.poll_key(), "") << "the notice emptied the queue";
}

}  // namespace
}  // namespace kudocard::testing
