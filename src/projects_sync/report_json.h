// projects_sync::JsonReporter: the run as JSON Lines on standard output, for
// pipelines and monitoring, in the order the text lines come:
//   {"format":"projects_sync/1"}                          always first
//   {"kind":"create"|"update"|"unchanged"|"grant"|"stale"|"disable"|"enable",
//    "persNumber":N, "projectId":"…" (where known), "name":"U5 [1005]",
//    "changes":[{"field","before","after"}] (updates), "dryRun":bool}
//   {"kind":"failure","persNumber":N,"step":"…","message":"…"} (--keep-going)
//   {"kind":"summary","counts":{…},"exitStatus":N,"durationSeconds":x,"dryRun":bool}
//                                                         always last
// Every action of the run is an object, unchanged ones included; a dry run's
// are the planned ones. Errors stay one text line on standard error.
//
// Thread safety: as every Reporter, called from one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "projects_sync/report.h"
#include "projects_sync/terminal.h"

namespace projects_sync {

// The value of the first object's "format".
inline constexpr const char* kJsonFormat = "projects_sync/1";

// The object as one compact line of valid JSON that prints as one harmless
// line: invalid UTF-8 replaced, controls escaped (DEL too, which the terminal
// would otherwise escape in a way JSON does not read).
std::string JsonLine(const nlohmann::ordered_json& object);

class JsonReporter : public Reporter {
 public:
  JsonReporter(Terminal& terminal, bool dryRun) : terminal_(terminal), dryRun_(dryRun) {}

  void Begin() override;
  void Planned(const SyncPlan& plan) override;
  void Started(std::size_t units) override;
  void Done(const Outcome& outcome) override;
  void UnitFinished(std::size_t writes) override;
  void Failed(const UnitFailure& failure) override;
  void Error(std::string_view message) override;
  void Finished(const RunSummary& summary) override;

 private:
  // Writes the object, led by the format object when it is the first.
  void write(const nlohmann::ordered_json& object);

  Terminal& terminal_;
  bool dryRun_;
  bool begun_ = false;  // the format object is out
};

}  // namespace projects_sync
