#include "app/password_prompt.hpp"

#include <cerrno>

#include <termios.h>
#include <unistd.h>

namespace ovd::app {

std::optional<std::string> askPasswordOnTerminal(const std::string& prompt) {
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) return std::nullopt;
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return std::nullopt;
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    // Echo goes off before the question shows: a quick typist's answer
    // must never appear on the screen.
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) return std::nullopt;
    (void)!::write(STDERR_FILENO, prompt.data(), prompt.size());
    // Byte by byte from the descriptor: nothing typed after the line is
    // taken into a buffer that another reader of standard input would miss.
    std::string line;
    bool ended = false;
    for (char c; !ended;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n') ended = true;
        else line += c;
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (!ended && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace ovd::app
