/*
 * Checks when a terminal's failures and recoveries become events, and what the health board
 * reports about the service itself. The first test replays timed steps against a
 * TerminalEventRule, which carries its state from step to step and takes the time of a failure
 * from the caller, so nothing has to wait. The second drives a HealthBoard with two terminals,
 * collects the events through its sink, and then reads the run state from its snapshots.
 */
#include "syncsvc/health_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syncsvc/health.hpp"

namespace {

using syncsvc::HealthEvent;
using syncsvc::TerminalEventRule;
using Clock = TerminalEventRule::Clock;
using std::chrono::minutes;
using std::chrono::seconds;

// One step of a terminal's life: a failure or a success at a minute offset,
// and the start of the event it must raise ("" for none).
struct Step {
    bool failed;
    // Offset from the case's start. It reaches the rule for failures only, since success() takes
    // no time; for a success it just shows where the step lies.
    Clock::duration at;
    // Compared as a prefix, so an event's text may go on after it.
    std::string event;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

TEST(TerminalEventRule, RaisesTheFirstFailureAndItsRecoveryOnlyAndSpacesFailureEvents) {
    const std::string fails = "Terminal 10.0.0.5 fails: refused";
    const std::string still = "Terminal 10.0.0.5 still fails: refused";
    const std::string again = "Terminal 10.0.0.5 works again";
    // Nine minutes after the last failure event are too few for another and ten are enough. In the
    // last case the failure at 2 s is held back, and so is the one at 9 min; at 10 min the outage
    // is reported as "still fails", and the recovery at 31 min is raised because that failure was.
    // In the case before it, the recovery at 3 s stays silent because the failure at 2 s was never
    // reported.
    const std::vector<Case> cases = {
        {"a terminal that works from the start raises nothing",
         {{false, seconds(0), ""}, {false, minutes(5), ""}}},
        {"unreachable from the start: one event, however many reconnects fail",
         {{true, seconds(0), fails},
          {true, seconds(1), ""},
          {true, minutes(30), ""},
          {true, minutes(90), ""}}},
        {"a failure after a good state, then its recovery, each once",
         {{false, seconds(0), ""},
          {true, minutes(1), fails},
          {true, minutes(2), ""},
          {false, minutes(3), again},
          {false, minutes(4), ""}}},
        {"a terminal that fails at once after every connect: two events per spacing, not per reconnect",
         {{true, seconds(0), fails},
          {false, seconds(1), again},
          {true, seconds(2), ""},
          {false, seconds(3), ""},
          {true, seconds(4), ""},
          {false, minutes(11), ""},
          {true, minutes(11) + seconds(1), fails},
          {false, minutes(11) + seconds(2), again}}},
        {"an outage whose first failure was held back is reported once the spacing has passed",
         {{true, seconds(0), fails},
          {false, seconds(1), again},
          {true, seconds(2), ""},
          {true, minutes(9), ""},
          {true, minutes(10), still},
          {true, minutes(30), ""},
          {false, minutes(31), again}}},
    };
    const Clock::time_point start{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rule for each case, so that no outage or spacing carries over from the case
        // before.
        TerminalEventRule rule;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = c.steps[i];
            const auto event =
                step.failed ? rule.failure("10.0.0.5", "refused", start + step.at) : rule.success("10.0.0.5");
            if (step.event.empty()) {
                // The text is read only when the check fails, and then the event exists.
                EXPECT_FALSE(event) << event->text;
            } else {
                ASSERT_TRUE(event);
                EXPECT_EQ(event->text.rfind(step.event, 0), 0u) << event->text;
                EXPECT_EQ(event->severity,
                          step.failed ? syncsvc::Severity::warning : syncsvc::Severity::information);
            }
        }
    }
}

TEST(HealthBoard, HandsTransitionsToTheSinkPerTerminalAndRecordsTheRunState) {
    syncsvc::HealthBoard board;
    std::vector<std::string> events;
    board.set_event_sink([&events](const HealthEvent& event) { events.push_back(event.text); });
    board.add_terminal("10.0.0.5");
    board.add_terminal("10.0.0.6");
    board.failure("10.0.0.5", "listener: refused");
    board.failure("10.0.0.5", "backfill: refused");
    board.success("10.0.0.6");
    board.failure("10.0.0.6", "backfill: timed out");
    board.success("10.0.0.5");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].rfind("Terminal 10.0.0.5 fails: listener: refused", 0), 0u) << events[0];
    EXPECT_EQ(events[1].rfind("Terminal 10.0.0.6 fails: backfill: timed out", 0), 0u) << events[1];
    EXPECT_EQ(events[2], "Terminal 10.0.0.5 works again.");

    // Until a start or a failed start is recorded, the service field is null rather than absent or
    // an empty object.
    EXPECT_TRUE(board.snapshot()["service"].is_null());
    board.start_failed("no .env in C:\\site");
    const auto status = board.snapshot();
    EXPECT_EQ(status["service"]["state"], "start failed");
    EXPECT_EQ(status["service"]["reason"], "no .env in C:\\site");
    EXPECT_TRUE(status["service"]["since"].is_string());
    EXPECT_TRUE(status.contains("terminals"));  // the fields --status reads stay
    board.run_started();
    const auto running = board.snapshot()["service"];
    EXPECT_EQ(running["state"], "running");
    EXPECT_FALSE(running.contains("reason"));  // the failed start's reason is not carried over
}

}  // namespace
