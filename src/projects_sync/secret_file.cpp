/*
 * Opens a path in two steps, a stat and then an open, and applies the same file type check after
 * both, so that the second verdict is about the descriptor that is really read. ReadSecretFile
 * settles which path is meant, ReadRegularFile opens and reads it, and a failure travels back as
 * the error half of the pair. ConfigModeWarning stands apart: it looks at the permission bits
 * alone and does not open the file.
 */
#include "projects_sync/secret_file.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

#include "projects_sync/file_descriptor.h"

namespace projects_sync {
namespace {

std::string_view KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "of an unknown kind";
}

core::Error CheckRegular(const std::string& path, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return {};
  return core::Errorf("{}: is {}, not a regular file", path, KindOf(st.st_mode));
}

// What the mode lets others or the group do that they should not
// ("readable and writable by others"), or "" when nothing.
std::string LooseAccess(mode_t mode) {
  bool read = mode & S_IROTH, write = mode & S_IWOTH;
  std::string what;
  if (read || write)
    what = std::string(read && write ? "readable and writable" : read ? "readable" : "writable") + " by others";
  // Reading by the group is accepted: mode 0640 gives "", while 0660 gives "writable by its
  // group".
  if (mode & S_IWGRP) what += what.empty() ? "writable by its group" : " and writable by its group";
  return what;
}

}  // namespace

std::pair<UniqueFd, core::Error> OpenRegularFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {UniqueFd(), SystemError("open", path)};
  // Refused here, a device is not opened at all; opening one can have effects of its own.
  if (auto err = CheckRegular(path, st)) return {UniqueFd(), err};
  // Should a FIFO take the file's place after the stat, O_NONBLOCK keeps the
  // open from waiting for a writer and the fstat below refuses it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return {UniqueFd(), SystemError("open", path)};
  // Fills `st` afresh from the descriptor, since the path may by now lead to another file than the
  // one examined first.
  if (::fstat(fd.get(), &st) != 0) return {UniqueFd(), SystemError("stat", path)};
  if (auto err = CheckRegular(path, st)) return {UniqueFd(), err};
  return {std::move(fd), core::Error()};
}

std::pair<std::string, core::Error> ReadRegularFile(const std::string& path) {
  auto [fd, err] = OpenRegularFile(path);
  if (err) return {{}, err};
  return ReadAll(fd.get(), path);
}

std::pair<std::string, core::Error> ReadSecretFile(const std::string& path, const std::string& credentialsDirectory) {
  std::string where = path;
  // "db" with the directory "/run/creds" becomes "/run/creds/db"; an absolute path ignores the
  // directory.
  if (!path.starts_with('/') && !credentialsDirectory.empty()) where = credentialsDirectory + "/" + path;
  auto [text, err] = ReadRegularFile(where);
  if (err) return {{}, err};
  if (text.ends_with('\n')) text.pop_back();
  return {std::move(text), core::Error()};
}

std::pair<std::string, core::Error> ReadSecretFile(const std::string& path) {
  const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
  return ReadSecretFile(path, directory ? directory : "");
}

std::optional<std::string> ConfigModeWarning(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  mode_t mode = st.st_mode & 07777;
  std::string loose = LooseAccess(mode);
  if (loose.empty()) return std::nullopt;
  // Drops all access by others and the group's write bit, and keeps the rest: 0666 becomes 0640.
  mode_t tight = mode & ~mode_t{S_IRWXO | S_IWGRP};
  return fmt::format("{} holds a secret and is {} (mode {:04o}); chmod {:04o} it", path, loose,
                     mode, tight);
}

}  // namespace projects_sync
