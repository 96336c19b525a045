// A library that only leaves a mark: loading it creates the file named by
// OVD_MARKER_FILE. A crafted output that could make a reader load a library
// of its choosing would leave that mark.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void leaveMark() {
    const char* path = std::getenv("OVD_MARKER_FILE");
    if (!path) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace
