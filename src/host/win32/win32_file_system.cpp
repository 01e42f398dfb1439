/*
 * Carries out the host's file work with Win32 calls: record files written piece by piece, and a
 * settings file read whole and replaced whole. Paths and messages are UTF-8 outside and converted
 * to UTF-16 at each call, and failures come back as a FileError made from the system's error code.
 * Both the record and the settings code hand their open handles to the same owning class, so early
 * returns close them. Replacing settings goes through a temporary file that is renamed over the
 * old one as the last step.
 */
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "host/record_file.h"
#include "host/settings_files.h"
#include "spine/utf16.h"

namespace lumerith {
namespace {

// The system's text for the code, without its closing full stop and line break.
FileError error_of(DWORD code) {
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address here,
  // which is why the pointer's own address is passed and LocalFree releases it. Inserts are
  // ignored because no arguments are supplied for placeholders such as %1.
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text) {
    message = utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
  }
  if (text) LocalFree(text);
  // "Access is denied.\r\n" becomes "Access is denied", so that callers can set the text inside a
  // sentence of their own.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) message = "System error";
  return FileError{message, static_cast<int>(code)};
}

// Owns the handle it is given and closes it once: copying is ruled out, and the destructor skips a
// handle that close() has already given up. The destructor drops the result of closing, so a
// caller who needs to know calls close().
class Win32RecordFile final : public RecordFile {
 public:
  explicit Win32RecordFile(HANDLE handle) : handle_(handle) {}
  ~Win32RecordFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Win32RecordFile(const Win32RecordFile&) = delete;
  Win32RecordFile& operator=(const Win32RecordFile&) = delete;

  // Repeats until all bytes are taken, since one WriteFile may accept fewer than offered. After a
  // failure, `bytes` still tells how much was written before it.
  Written write(std::string_view bytes) override {
    Written written;
    while (written.bytes < bytes.size()) {
      // WriteFile counts in a 32-bit DWORD, so a larger buffer goes in pieces of at most 1 GiB:
      // 2.5 GiB takes at least three calls.
      const DWORD chunk =
          static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written.bytes, 1u << 30));
      DWORD n = 0;
      // A call that succeeds but writes nothing must also end the loop, or it would repeat for
      // ever.
      if (!WriteFile(handle_, bytes.data() + written.bytes, chunk, &n, nullptr) || n == 0) {
        written.status =
            Status<FileError>::failure(error_of(n == 0 ? ERROR_DISK_FULL : GetLastError()));
        return written;
      }
      written.bytes += n;
    }
    return written;
  }

  Status<FileError> sync() override {
    if (FlushFileBuffers(handle_)) return {};
    const DWORD code = GetLastError();
    // A device keeps nothing to flush.
    if (code == ERROR_INVALID_FUNCTION || code == ERROR_INVALID_HANDLE) return {};
    return Failure{error_of(code)};
  }

  Status<FileError> close() override {
    const HANDLE handle = handle_;
    // Forgotten before the call, so that the destructor does not close the same handle again even
    // when CloseHandle fails.
    handle_ = INVALID_HANDLE_VALUE;
    if (CloseHandle(handle)) return {};
    return Failure{error_of(GetLastError())};
  }

 private:
  HANDLE handle_;
};

// Asks for the size first, then for the text. The first call counts the terminating null and the
// second does not: for C:\a.txt they give 9 and 8, and the resize drops the null. If either call
// fails, the path comes back as it was given.
std::string absolute_path(const std::string& path) {
  const std::u16string wide = utf16_from_utf8(path);
  const DWORD needed =
      GetFullPathNameW(reinterpret_cast<const wchar_t*>(wide.c_str()), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::u16string full(needed, u'\0');
  const DWORD length = GetFullPathNameW(reinterpret_cast<const wchar_t*>(wide.c_str()), needed,
                                        reinterpret_cast<wchar_t*>(full.data()), nullptr);
  // A length of `needed` or more means the path grew between the two calls, as when another thread
  // changes the current directory; the buffer then holds no usable result.
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return utf8_from_utf16(full);
}

class Win32FileSystem final : public FileSystem {
 public:
  Result<OpenedFile, FileError> create(const std::string& path) override {
    const std::string absolute = absolute_path(path);
    const std::u16string wide = utf16_from_utf8(absolute);
    // Others may read the file while it is written, as a viewer following it
    // would. Emptied only once it is known to be a file on a disk: a name
    // such as COM1 or a pipe's opens something that could hold the writer.
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_WRITE, FILE_SHARE_READ,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Failure{error_of(GetLastError())};
    // Takes ownership before the checks below, so that each failure return closes the handle.
    auto file = std::make_unique<Win32RecordFile>(handle);
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      return Failure{not_a_file_error()};
    }
    // A newly opened handle stands at offset 0, so setting the end of the file there empties it.
    if (!SetEndOfFile(handle)) return Failure{error_of(GetLastError())};
    return OpenedFile{std::move(file), absolute};
  }

  std::string absolute(const std::string& path) const override { return absolute_path(path); }
};

const wchar_t* wide_of(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// The folder and those above it that are missing.
DWORD make_folders(const std::string& folder) {
  // Returns 0 on success, else a system error code. Works from the top down by recursion: with
  // C:\a present, C:\a\b\c makes b, then c. A plain file standing where a folder is needed gives
  // ERROR_DIRECTORY.
  const std::u16string wide = utf16_from_utf8(folder);
  const DWORD attributes = GetFileAttributesW(wide_of(wide));
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ERROR_DIRECTORY;
  }
  const auto slash = folder.find_last_of("/\\");
  // Stops at a leading slash or a drive such as C:, which cannot be created as folders.
  if (slash != std::string::npos && slash > 0 && folder[slash - 1] != ':') {
    if (const DWORD code = make_folders(folder.substr(0, slash))) return code;
  }
  // Someone else may create the folder after the attributes were read; that counts as done.
  if (CreateDirectoryW(wide_of(wide), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return 0;
  return GetLastError();
}

class Win32SettingsFiles final : public SettingsFiles {
 public:
  SettingsRead read(const std::string& path) override {
    SettingsRead result;
    const HANDLE handle = CreateFileW(wide_of(utf16_from_utf8(path)), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      // No file yet is not a failure: the result goes back as constructed, with no error set.
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return result;
      return failed(error_of(code));
    }
    // Held only for its destructor, which closes the handle on every way out from here.
    const Win32RecordFile closing(handle);
    if (GetFileType(handle) != FILE_TYPE_DISK) return failed(not_a_file_error());
    char chunk[1 << 14];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(handle, chunk, sizeof chunk, &n, nullptr))
        return failed(error_of(GetLastError()));
      if (n == 0) break;
      result.text.append(chunk, n);
      // Checked after each piece is added, so exactly 16 MiB is still accepted and memory use
      // stays bounded if the file is huge or keeps growing.
      if (result.text.size() > (std::size_t{16} << 20))
        return failed(error_of(ERROR_FILE_TOO_LARGE));
    }
    result.outcome = SettingsRead::Outcome::Read;
    return result;
  }

  // Overwrites an earlier file at `to`. Without MOVEFILE_COPY_ALLOWED the move fails across
  // volumes, so both paths belong on the same one.
  Status<FileError> set_aside(const std::string& path, const std::string& to) override {
    if (MoveFileExW(wide_of(utf16_from_utf8(path)), wide_of(utf16_from_utf8(to)),
                    MOVEFILE_REPLACE_EXISTING)) {
      return {};
    }
    return Failure{error_of(GetLastError())};
  }

  // Until the final rename, `path` keeps its old content, so a failed write does not leave it half
  // written. The temporary sits beside it, which keeps the rename on one volume.
  Status<FileError> replace(const std::string& path, std::string_view text) override {
    const auto slash = path.find_last_of("/\\");
    if (slash != std::string::npos) {
      if (const DWORD code = make_folders(path.substr(0, slash))) return Failure{error_of(code)};
    }
    const std::u16string temporary = utf16_from_utf8(path + ".tmp");
    // CREATE_ALWAYS overwrites a temporary left by an interrupted run; the share mode of 0 keeps
    // others from opening it meanwhile.
    const HANDLE handle = CreateFileW(wide_of(temporary), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Failure{error_of(GetLastError())};
    Win32RecordFile file(handle);
    auto written = file.write(text);
    Status<FileError> status = written.status;
    // The order matters: the data is flushed before the new name can point to it, and the handle
    // is closed because a file opened without sharing cannot be renamed.
    if (status.ok()) status = file.sync();
    if (status.ok()) status = file.close();
    if (status.ok() && !MoveFileExW(wide_of(temporary), wide_of(utf16_from_utf8(path)),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      status = Failure{error_of(GetLastError())};
    }
    if (!status.ok()) {
      (void)file.close();
      DeleteFileW(wide_of(temporary));
    }
    return status;
  }

 private:
  // Starts from a fresh result, so text read before the failure is not passed on.
  static SettingsRead failed(FileError error) {
    SettingsRead result;
    result.outcome = SettingsRead::Outcome::Failed;
    result.error = std::move(error);
    return result;
  }
};

}  // namespace

FileSystem& system_file_system() {
  static Win32FileSystem files;
  return files;
}

SettingsFiles& system_settings_files() {
  static Win32SettingsFiles files;
  return files;
}

std::string desktop_settings_path() {
  const DWORD needed = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
  std::u16string folder(needed, u'\0');
  const DWORD length = needed ? GetEnvironmentVariableW(
                                    L"APPDATA", reinterpret_cast<wchar_t*>(folder.data()), needed)
                              : 0;
  // Drops the terminating null, and leaves the folder empty if the variable is unset or grew
  // between the two calls.
  folder.resize(length < needed ? length : 0);
  return utf8_from_utf16(folder) + "\\Lumerith Workbench\\settings.json";
}

}  // namespace lumerith
