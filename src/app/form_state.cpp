/*
 * Gives each form state the readable name that PrintTo writes.
 */
#include "app/form_state.hpp"

namespace ovd::app {

const char* stateName(FormState state) {
    switch (state) {
        case FormState::Idle: return "Idle";
        case FormState::LoggingOn: return "LoggingOn";
        case FormState::LoggedOn: return "LoggedOn";
        case FormState::Previewing: return "Previewing";
        case FormState::Linking: return "Linking";
        case FormState::Stopping: return "Stopping";
    }
    // Reached only for a value outside the listed states.
    return "?";
}

}  // namespace ovd::app
