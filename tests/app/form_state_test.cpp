// The one rule every control and handler of the window asks: which command a
// state of the form allows.
#include <gtest/gtest.h>

#include <string>

#include "app/form_state.hpp"

namespace {

using ovd::app::Command;
using ovd::app::FormState;

struct StateCase {
    FormState state;
    // One letter per command in the order of kCommands: 1 allowed, 0 refused.
    const char* allowed;
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << ovd::app::stateName(c.state); }

constexpr Command kCommands[] = {Command::LogOn, Command::LogOff,    Command::Stop,   Command::SelectAll,
                                 Command::UnSelectAll, Command::Link, Command::EditOutput, Command::EditLogon,
                                 Command::New,   Command::Open,      Command::Save,   Command::SaveAs,
                                 Command::Preview, Command::Cancel,  Command::Exit,   Command::About};

class FormStateRules : public ::testing::TestWithParam<StateCase> {};

TEST_P(FormStateRules, AllowExactlyTheirCommands) {
    std::string allowed;
    for (Command c : kCommands) allowed += ovd::app::commandAllowed(GetParam().state, c) ? '1' : '0';
    EXPECT_EQ(allowed, GetParam().allowed);
}

// Columns: LogOn LogOff Stop SelectAll UnSelectAll Link EditOutput EditLogon
//          New Open Save SaveAs Preview Cancel Exit About.
// A connect or a run refuses New and Open (every way they come), Log On,
// the logon fields and the ticks; a run also the output path.
INSTANTIATE_TEST_SUITE_P(States, FormStateRules,
                         ::testing::Values(StateCase{FormState::Idle, "1000001111000111"},
                                           StateCase{FormState::LoggingOn, "0010001000000111"},
                                           StateCase{FormState::LoggedOn, "0101111011111111"},
                                           StateCase{FormState::Previewing, "0101111011111111"},
                                           StateCase{FormState::Linking, "0010000000111111"},
                                           StateCase{FormState::Stopping, "0000000000111111"}),
                         [](const auto& p) { return std::string(ovd::app::stateName(p.param.state)); });

}  // namespace
