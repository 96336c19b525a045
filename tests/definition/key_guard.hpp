#pragma once

#include <string>

#include "definition/scramble.hpp"

namespace ovd::definition::testing {

// Sets strScrambleKey for one test and puts the previous value back.
class KeyGuard {
public:
    explicit KeyGuard(std::string key) : saved_(strScrambleKey) { strScrambleKey = std::move(key); }
    ~KeyGuard() { strScrambleKey = saved_; }

private:
    std::string saved_;
};

}  // namespace ovd::definition::testing
