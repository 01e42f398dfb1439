#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "host/record_file.h"

namespace lumerith {
namespace {

FileError error_of(int code) { return FileError{std::strerror(code), code}; }

class PosixRecordFile final : public RecordFile {
 public:
  explicit PosixRecordFile(int fd) : fd_(fd) {}
  ~PosixRecordFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixRecordFile(const PosixRecordFile&) = delete;
  PosixRecordFile& operator=(const PosixRecordFile&) = delete;

  Written write(std::string_view bytes) override {
    Written written;
    while (written.bytes < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + written.bytes, bytes.size() - written.bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that takes nothing and says nothing is a full device.
        written.status = Status<FileError>::failure(error_of(n < 0 ? errno : ENOSPC));
        return written;
      }
      written.bytes += static_cast<std::size_t>(n);
    }
    return written;
  }

  Status<FileError> sync() override {
    if (::fdatasync(fd_) == 0) return {};
    // A device or a pipe keeps nothing to sync.
    if (errno == EINVAL || errno == EROFS) return {};
    return Failure{error_of(errno)};
  }

  Status<FileError> close() override {
    const int fd = fd_;
    fd_ = -1;
    // Linux frees the descriptor even when close reports an error: no retry.
    if (::close(fd) == 0 || errno == EINTR) return {};
    return Failure{error_of(errno)};
  }

 private:
  int fd_;
};

std::string absolute_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  const std::string base(cwd);
  return base.back() == '/' ? base + path : base + "/" + path;
}

// What is there to write to is a regular file; /dev/null takes everything at once.
bool may_write_to(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return true;
  struct stat null_device {};
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null_device) == 0 &&
         st.st_rdev == null_device.st_rdev;
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<OpenedFile, FileError> create(const std::string& path) override {
    const std::string absolute = absolute_path(path);
    // Non-blocking only for the open, and no truncation before the kind of
    // file is known: a FIFO nobody reads fails at once instead of holding the
    // writer, and a device is left as it is.
    const int fd =
        ::open(absolute.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
      const int code = errno;
      struct stat st {};
      // A FIFO without a reader, or a socket.
      if (code == ENXIO && ::stat(absolute.c_str(), &st) == 0 && !may_write_to(st)) {
        return Failure{not_a_file_error()};
      }
      return Failure{error_of(code)};
    }
    auto file = std::make_unique<PosixRecordFile>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Failure{error_of(errno)};
    if (!may_write_to(st)) return Failure{not_a_file_error()};
    if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) return Failure{error_of(errno)};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return OpenedFile{std::move(file), absolute};
  }

  std::string absolute(const std::string& path) const override { return absolute_path(path); }
};

}  // namespace

FileSystem& system_file_system() {
  static PosixFileSystem files;
  return files;
}

}  // namespace lumerith
