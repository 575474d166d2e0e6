// Reading files that hold secrets (passwords, application credential
// secrets) and warning about configuration files others can read.
//
// A secret file is refused unless it is a regular file (or a symlink to one),
// checked before it is opened for reading and again on the open descriptor,
// so that a FIFO or a device put in its place can neither block the run nor
// be read. A relative secret path is looked up in $CREDENTIALS_DIRECTORY,
// where systemd's LoadCredential= puts a service's credentials.
// Every function is safe to call from several threads; the ones that read
// the environment do so with getenv and expect nobody to change it meanwhile.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/error.h"
#include "projects_sync/file_descriptor.h"

namespace projects_sync {

// The regular file at `path` opened for reading; anything else is refused
// before it is opened ("PATH: is a FIFO, not a regular file", "open PATH:
// REASON").
std::pair<UniqueFd, core::Error> OpenRegularFile(const std::string& path);

// The whole content of the regular file at `path`. Fails naming the path:
// "PATH: is a FIFO, not a regular file", "open PATH: REASON", "read PATH:
// REASON".
std::pair<std::string, core::Error> ReadRegularFile(const std::string& path);

// The secret held in the file at `path`: its content with one trailing line
// feed dropped ("s3cret\n" gives "s3cret", "s3cret\n\n" gives "s3cret\n").
// A relative path is taken in `credentialsDirectory` when that is non-empty,
// else in the working directory; errors name the path looked at.
std::pair<std::string, core::Error> ReadSecretFile(const std::string& path, const std::string& credentialsDirectory);

// The same with $CREDENTIALS_DIRECTORY (unset reads as empty).
std::pair<std::string, core::Error> ReadSecretFile(const std::string& path);

// A warning when the file at `path` (a symlink followed) is readable or
// writable by others or writable by its group, saying what to do:
// "PATH holds a secret and is readable by others (mode 0644); chmod 0640
// it" (Terminal::WarningLine prints it). Nothing when the mode is tight enough or the
// file cannot be examined (reading it reports that).
std::optional<std::string> ConfigModeWarning(const std::string& path);

}  // namespace projects_sync
