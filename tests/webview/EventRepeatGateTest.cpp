/*
 * Checks, through a table of scripted steps, when EventRepeatGate holds back an event the editor
 * would send. Each case runs on its own gate: sends go to admit, whose serial or lack of one is
 * written out, and every other step goes to take as a request from the page. The written lines are
 * then compared with what each case expects.
 */
#include "webview/EventRepeatGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vr::webhelper::EventRepeatGate;

namespace
{
// One step: an event the editor sends ("send", id, payload) or a request that comes back
// (request, id, serial).
struct Step
{
    // For sends, text is the payload; for requests it stays empty and serial names the event asked
    // about.
    std::string what, id, text;
    std::uint64_t serial = 0;
};

// What went out, as "id payload serial", with "-" for an event held back.
std::vector<std::string> run (const std::vector<Step>& steps)
{
    // A new gate for each run, so no case sees another's requests.
    EventRepeatGate gate;
    std::vector<std::string> out;

    for (const auto& step : steps)
    {
        // Any word but "send" reaches the gate, including the unknown "hold" in the last case.
        if (step.what != "send")
        {
            gate.take (step.what, step.id, step.serial);
            continue;
        }

        // Serials count only events that went out: in the first case two held "A"s leave "B" with
        // 2.
        const auto serial = gate.admit (step.id, step.text);
        out.push_back (serial.has_value() ? step.id + " " + step.text + " " + std::to_string (*serial) : "-");
    }

    return out;
}

// Sends leave serial at 0, which only requests use.
Step send (const char* id, const char* payload) { return { "send", id, payload }; }
} // namespace

TEST (EventRepeatGate, HoldsBackOnlyTheRepeatsThePageHasSeenAndSaidItDoesNotNeed)
{
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> expected;
    };

    // In the first case, skip 1 holds the next two "A"s; "B" changes the payload, so its repeat
    // goes out as 3.
    const Case cases[] = {
        { "a steady event, until its payload changes",
          { send ("s", "A"), { "skip", "s", "", 1 }, send ("s", "A"), send ("s", "A"), send ("s", "B"), send ("s", "B") },
          { "s A 1", "-", "-", "s B 2", "s B 3" } },
        { "the page named a later repeat of the same payload",
          { send ("s", "A"), send ("s", "A"), { "skip", "s", "", 2 }, send ("s", "A") },
          { "s A 1", "s A 2", "-" } },
        // The page asked after the first "A" but has yet to see "B": it needs the second "A"'s repeats.
        { "a request made before the payload changed and changed back",
          { send ("s", "A"), send ("s", "B"), send ("s", "A"), { "skip", "s", "", 1 }, send ("s", "A") },
          { "s A 1", "s B 2", "s A 3", "s A 4" } },
        { "keep",
          { send ("s", "A"), { "skip", "s", "", 1 }, send ("s", "A"), { "keep", "s", "", 0 }, send ("s", "A") },
          { "s A 1", "-", "s A 2" } },
        { "forget, for every id",
          { send ("s", "A"), send ("m", "X"), { "skip", "s", "", 1 }, { "skip", "m", "", 2 }, { "forget", "", "", 0 },
            send ("s", "A"), send ("m", "X") },
          { "s A 1", "m X 2", "s A 3", "m X 4" } },
        { "one id's request leaves the others alone",
          { send ("s", "A"), send ("m", "X"), { "skip", "s", "", 1 }, send ("m", "X"), send ("s", "A") },
          { "s A 1", "m X 2", "m X 3", "-" } },
        { "requests about events never sent, from the future or unknown, change nothing",
          { { "skip", "s", "", 5 }, send ("s", "A"), { "hold", "s", "", 1 }, send ("s", "A"), { "skip", "s", "", 0 },
            send ("s", "A") },
          { "s A 1", "s A 2", "s A 3" } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (run (c.steps), c.expected) << c.name;
}
