#include "definition/definition_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ovd::definition {

namespace {

std::string reason(const char* step, int err) { return std::string(step) + ": " + std::strerror(err); }

// The temporary file until it is renamed into place.
class Pending {
public:
    explicit Pending(std::string path) : path_(std::move(path)) {}
    ~Pending() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    std::string& path() { return path_; }
    int& fd() { return fd_; }
    void placed() { path_.clear(); }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

std::string saveDefinitionFile(const std::string& path, std::string_view content) {
    if (path.empty()) return "no file name";
    // A symbolic link stays a link: its target is what gets replaced.
    std::string target = path;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) return "not a regular file";

    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    Pending temp((folder == "/" ? std::string() : folder) + "/." + name + ".XXXXXX");
    temp.fd() = ::mkostemp(temp.path().data(), O_CLOEXEC);  // owner-only from the start
    if (temp.fd() < 0) {
        const int err = errno;
        temp.path().clear();
        return reason("cannot create a file in its folder", err);
    }
    if (exists) {
        // An administrator who shared the file with a group keeps it shared.
        if (::fchown(temp.fd(), static_cast<uid_t>(-1), old.st_gid) != 0) {
            // Not a member of that group: the file stays in our own group.
        }
        if (::fchmod(temp.fd(), old.st_mode & 07777) != 0) return reason("cannot set its permissions", errno);
    }
    for (size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(temp.fd(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return reason("cannot write", errno);
        done += static_cast<size_t>(n);
    }
    if (::fsync(temp.fd()) != 0) return reason("cannot write", errno);
    const int fd = temp.fd();
    temp.fd() = -1;
    if (::close(fd) != 0) return reason("cannot write", errno);
    if (::rename(temp.path().c_str(), target.c_str()) != 0) return reason("cannot replace it", errno);
    temp.placed();
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return "";
}

}  // namespace ovd::definition
