/*
 * Defines the start-up globals once for the whole process, strings empty and flag false.
 */
#include "app/globals.hpp"

namespace ovd::app {

std::string strErrorLogFile;
std::string strOutputSwitch;
std::int16_t blnLinkSwitch = kFalse;
std::string strDefinitionFile;

}  // namespace ovd::app
