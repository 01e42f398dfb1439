#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "spine/result.h"

namespace lumerith {

// Why a file operation failed: the system's text and its error number, as in
// "No space left on device" and 28.
struct FileError {
  std::string message;
  int code = 0;
};

// Why only regular files are written: a pipe, a device or a socket could hold
// the writer for as long as nobody reads it.
inline FileError not_a_file_error() {
  return {
      "not a file on a disk (a pipe, a device or a socket would hold the writer); choose a "
      "file",
      0};
}

// One file opened for writing, written only by the file writer's thread.
class RecordFile {
 public:
  virtual ~RecordFile() = default;
  // Writes all of `bytes`, or as much as it could and the error that stopped it.
  struct Written {
    std::size_t bytes = 0;
    Status<FileError> status;
  };
  virtual Written write(std::string_view bytes) = 0;
  // Makes what was written survive a power loss.
  virtual Status<FileError> sync() = 0;
  // Closes the file; a failure says that written data may be lost.
  virtual Status<FileError> close() = 0;
};

struct OpenedFile {
  std::unique_ptr<RecordFile> file;
  std::string path;  // absolute, as opened
};

// Where the files are made: the system's file system, or a test's fake.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Creates the file, or empties one that is there, for writing only. Only a
  // regular file: a pipe, a device or a socket could hold the writer forever.
  virtual Result<OpenedFile, FileError> create(const std::string& path) = 0;
  // The path as `create` would open it, for the texts that name it.
  virtual std::string absolute(const std::string& path) const { return path; }
};

// The system's own; one definition per platform (host/posix).
FileSystem& system_file_system();

}  // namespace lumerith
