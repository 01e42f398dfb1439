/*
 * Reads, renames and replaces the settings file with POSIX calls, and translates between a serial
 * port and its by-id link. A failed call's errno becomes a FileError through error_of, so it has
 * to be picked up before another call can overwrite it. A replacement is written to a temporary
 * file beside the old one, synced, and only then given its name. The class has no fields: its
 * calls share nothing but the disk, and callers get one object through system_settings_files.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/settings_files.h"
#include "host/user_folders.h"

namespace lumerith {
namespace {

// A settings file larger than this is not the workbench's.
constexpr off_t kMaxSettingsBytes = off_t{16} << 20;
constexpr const char* kStablePortFolder = "/dev/serial/by-id";

FileError error_of(int code) { return FileError{std::strerror(code), code}; }

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Works on the text alone, without asking the disk: "/home/a/s.json" gives "/home/a", "/s.json"
// gives "/", and a bare "s.json" gives ".".
std::string folder_of_path(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder and those above it that are missing.
int make_folders(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  const std::string parent = folder_of_path(folder);
  // "/" and "." are their own parents, which ends the recursion. Otherwise the parent comes first,
  // since mkdir makes one level only.
  if (parent != folder) {
    if (const int code = make_folders(parent)) return code;
  }
  // EEXIST counts as success: another process may have made the folder after the stat above.
  return ::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST ? 0 : errno;
}

// One write may take only part of the text, so that part is cut off the front and the rest offered
// again. On false, errno holds the reason.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, yet the caller reports errno.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Given nullptr, realpath allocates its result, which must go back through free. The answer is
// empty when the path cannot be resolved.
std::string real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

class PosixSettingsFiles final : public SettingsFiles {
 public:
  SettingsRead read(const std::string& path) override {
    SettingsRead result;
    // Non-blocking, so that a FIFO in the file's place cannot hold the start.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) {
      // A file under something that is no folder is not there either.
      if (errno == ENOENT || errno == ENOTDIR) return result;
      return failed(errno);
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return failed(errno);
    // Opening a folder for reading succeeds, so the kind is checked here, on the open descriptor
    // rather than on the path.
    if (S_ISDIR(st.st_mode)) return failed(EISDIR);
    if (!S_ISREG(st.st_mode)) return failed(EINVAL, "not a regular file");
    if (st.st_size > kMaxSettingsBytes) return failed(EFBIG);
    char chunk[1 << 14];
    for (;;) {
      const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed(errno);
      if (n == 0) break;
      result.text.append(chunk, static_cast<std::size_t>(n));
      // Checked again while reading, because the file may grow after fstat gave its size.
      if (result.text.size() > static_cast<std::size_t>(kMaxSettingsBytes)) return failed(EFBIG);
    }
    result.outcome = SettingsRead::Outcome::Read;
    return result;
  }

  Status<FileError> set_aside(const std::string& path, const std::string& to) override {
    if (::rename(path.c_str(), to.c_str()) == 0) return {};
    // A folder in the way of the name is removed only when empty: an older
    // .bad folder with anything in it is left to the user.
    if ((errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) && ::rmdir(to.c_str()) == 0 &&
        ::rename(path.c_str(), to.c_str()) == 0) {
      return {};
    }
    return Failure{error_of(errno)};
  }

  Status<FileError> replace(const std::string& path, std::string_view text) override {
    const std::string folder = folder_of_path(path);
    if (const int code = make_folders(folder)) return Failure{error_of(code)};
    // The temporary file lies in the target's folder because rename cannot cross file systems.
    // mkostemp fills in the six X in place, hence the writable copy with its own terminating null.
    std::string temporary = path + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    Descriptor file{::mkostemp(name.data(), O_CLOEXEC)};
    if (file.fd < 0) return Failure{error_of(errno)};
    temporary = name.data();
    // The code arrives by value, so the unlink cannot change the errno that is reported.
    const auto give_up = [&](int code) -> Status<FileError> {
      ::unlink(temporary.c_str());
      return Failure{error_of(code)};
    };
    if (!write_all(file.fd, text) || ::fsync(file.fd) != 0) return give_up(errno);
    // The descriptor is taken out before the explicit close; otherwise the destructor would close
    // the same number again, which another thread may own by then.
    const int fd = std::exchange(file.fd, -1);
    if (::close(fd) != 0 && errno != EINTR) return give_up(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return give_up(errno);
    // The rename itself survives a power loss once the folder is synced.
    Descriptor directory{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // A failure here is ignored, as the new file already has its name.
    if (directory.fd >= 0) (void)::fsync(directory.fd);
    return {};
  }

  std::string stable_port_name(const std::string& port) override {
    if (port.rfind(kStablePortFolder, 0) == 0) return port;
    // Both sides are compared as resolved paths: "ttyUSB0" is looked up as "/dev/ttyUSB0", and the
    // first link that resolves to the same device is returned.
    const std::string device = port_behind(port);
    if (device.empty()) return {};
    const auto close = [](DIR* d) { ::closedir(d); };
    std::unique_ptr<DIR, decltype(close)> links(::opendir(kStablePortFolder), close);
    if (!links) return {};
    while (const dirent* entry = ::readdir(links.get())) {
      if (entry->d_name[0] == '.') continue;
      const std::string link = std::string(kStablePortFolder) + "/" + entry->d_name;
      if (real_path(link) == device) return link;
    }
    return {};
  }

  std::string port_behind(const std::string& name) override {
    // A bare name is a device under /dev/, as the serial worker takes it.
    return real_path(name.find('/') == std::string::npos ? "/dev/" + name : name);
  }

 private:
  // A given message replaces the system's text and sets the error number to 0, whatever `code` is.
  static SettingsRead failed(int code, const char* message = nullptr) {
    SettingsRead result;
    result.outcome = SettingsRead::Outcome::Failed;
    result.error = message ? FileError{message, 0} : error_of(code);
    return result;
  }
};

}  // namespace

SettingsFiles& system_settings_files() {
  static PosixSettingsFiles files;
  return files;
}

std::string desktop_settings_path() {
  return xdg_folder("XDG_CONFIG_HOME", ".config") + "/lumerith-workbench/settings.json";
}

}  // namespace lumerith
