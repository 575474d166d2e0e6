// Telling whether a descriptor leads to the systemd journal, and the syslog
// level prefixes the journal reads from the start of a line.
//
// systemd sets JOURNAL_STREAM to "DEVICE:INODE" of the stream it connects a
// service's standard output or error to; a descriptor whose fstat gives the
// same pair writes to the journal (and not, say, to a file the service's
// command line redirected it to). Lines written there may start with "<N>",
// the syslog level, which the journal strips and records.
// The functions keep no state; the getenv overload expects nobody to change
// the environment meanwhile.
#pragma once

#include <string_view>

namespace projects_sync {

// True when `journalStream` (JOURNAL_STREAM's value; nullptr when unset) is
// two decimal numbers joined by ":" that equal st_dev and st_ino of
// fstat(fd). False when it is unset, garbled or different, or fstat fails.
bool IsJournalStream(int fd, const char* journalStream);

// The same with the process's JOURNAL_STREAM.
bool IsJournalStream(int fd);

enum class LogLevel { kError, kWarning, kInfo };

// "<3>", "<4>" or "<6>": syslog's err, warning and info.
std::string_view SyslogPrefix(LogLevel level);

}  // namespace projects_sync
