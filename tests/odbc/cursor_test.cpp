#include <gtest/gtest.h>
#include "odbc/sources.hpp"
