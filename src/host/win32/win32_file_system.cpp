#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "host/record_file.h"
#include "spine/utf16.h"

namespace lumerith {
namespace {

// The system's text for the code, without its closing full stop and line break.
FileError error_of(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text) {
    message = utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
  }
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) message = "System error";
  return FileError{message, static_cast<int>(code)};
}

class Win32RecordFile final : public RecordFile {
 public:
  explicit Win32RecordFile(HANDLE handle) : handle_(handle) {}
  ~Win32RecordFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Win32RecordFile(const Win32RecordFile&) = delete;
  Win32RecordFile& operator=(const Win32RecordFile&) = delete;

  Written write(std::string_view bytes) override {
    Written written;
    while (written.bytes < bytes.size()) {
      const DWORD chunk =
          static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written.bytes, 1u << 30));
      DWORD n = 0;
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
    handle_ = INVALID_HANDLE_VALUE;
    if (CloseHandle(handle)) return {};
    return Failure{error_of(GetLastError())};
  }

 private:
  HANDLE handle_;
};

std::string absolute_path(const std::string& path) {
  const std::u16string wide = utf16_from_utf8(path);
  const DWORD needed =
      GetFullPathNameW(reinterpret_cast<const wchar_t*>(wide.c_str()), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::u16string full(needed, u'\0');
  const DWORD length = GetFullPathNameW(reinterpret_cast<const wchar_t*>(wide.c_str()), needed,
                                        reinterpret_cast<wchar_t*>(full.data()), nullptr);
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
    auto file = std::make_unique<Win32RecordFile>(handle);
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      return Failure{not_a_file_error()};
    }
    if (!SetEndOfFile(handle)) return Failure{error_of(GetLastError())};
    return OpenedFile{std::move(file), absolute};
  }

  std::string absolute(const std::string& path) const override { return absolute_path(path); }
};

}  // namespace

FileSystem& system_file_system() {
  static Win32FileSystem files;
  return files;
}

}  // namespace lumerith
