// A Terminal whose two streams are temporary files, read back as text, so
// that a test sees exactly the lines a run prints. One thread at a time.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "projects_sync/terminal.h"

namespace projects_sync::testing {

class CapturedTerminal {
 public:
  CapturedTerminal() : terminal_(fileno(out_.get()), fileno(err_.get())) {}

  Terminal& terminal() { return terminal_; }
  std::string Out() const { return read(out_.get()); }
  std::string Err() const { return read(err_.get()); }

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  using File = std::unique_ptr<std::FILE, Closer>;

  static std::string read(std::FILE* f) {
    std::string text;
    std::rewind(f);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    return text;
  }

  File out_{std::tmpfile()};
  File err_{std::tmpfile()};
  Terminal terminal_;
};

}  // namespace projects_sync::testing
