// Module-wide values that start-up owns. One instance of each for the whole
// process; every string starts empty and the flag false.
#pragma once

#include <cstdint>
#include <string>

#include "definition/scramble.hpp"

namespace ovd::app {

// Full path of the error log, fixed by start-up's first step.
extern std::string strErrorLogFile;

// Value of the /output= switch; empty when the switch is absent or empty.
extern std::string strOutputSwitch;

// The /link switch was found: 0 (false) or -1 (true), never anything else.
extern std::int16_t blnLinkSwitch;
inline constexpr std::int16_t kTrue = -1;
inline constexpr std::int16_t kFalse = 0;

// The setting that gives a password a definition does not hold (batch runs
// and the headless commands), so that it need not be stored in the file.
inline constexpr const char* kPasswordVariable = "OVD_PASSWORD";

// Path of the current link definition file; empty when there is none.
extern std::string strDefinitionFile;

// The scrambler's key lives beside the scrambler; start-up builds it.
using ovd::definition::strScrambleKey;

}  // namespace ovd::app
