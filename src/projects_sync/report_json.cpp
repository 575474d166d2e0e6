/*
 * Turns a run's events into JSON objects, one per line, while progress and error text take the
 * terminal's other calls. Each event's object goes through write, which has Begin put the format
 * object out first, and through JsonLine, which makes the text. Planned writes the actions of a
 * dry run, Done those of a run that writes, both by way of actionEvent.
 */
#include "projects_sync/report_json.h"

#include <cmath>

namespace projects_sync {
namespace {

using nlohmann::ordered_json;

std::string_view kindName(ActionKind kind) {
  switch (kind) {
    case ActionKind::kCreate: return "create";
    case ActionKind::kUpdate: return "update";
    case ActionKind::kUnchanged: return "unchanged";
    case ActionKind::kGrant: return "grant";
    case ActionKind::kStale: return "stale";
    case ActionKind::kDisable: return "disable";
    case ActionKind::kEnable: return "enable";
  }
  // Reached only by a value outside the enumerators; with no default case, a compiler that checks
  // enum switches can point out a new kind.
  return "";
}

// A change's "before" is left out when the listed project lacks the member.
ordered_json changes(const std::vector<FieldChange>& changes) {
  ordered_json out = ordered_json::array();
  for (const FieldChange& c : changes) {
    ordered_json change = {{"field", c.field}};
    if (c.before) change["before"] = *c.before;
    change["after"] = c.after;
    out.push_back(std::move(change));
  }
  return out;
}

// One action's object. An adopted create is the update it turned into; what
// the adopted project held before is not known, so it lists no changes.
ordered_json actionEvent(const Action& a, std::string_view projectID, bool adopted, bool dryRun) {
  const ActionKind kind = adopted ? ActionKind::kUpdate : a.kind;
  ordered_json event = {{"kind", kindName(kind)}, {"persNumber", a.persNumber}};
  // ordered_json keeps insertion order, so the order of these statements is the order of the
  // members in the output.
  if (!projectID.empty()) event["projectId"] = projectID;
  event["name"] = a.projectName;
  // An adopted create still carries "changes", as an empty array; kinds other than update have no
  // such member.
  if (kind == ActionKind::kUpdate) event["changes"] = changes(adopted ? std::vector<FieldChange>{} : a.changes);
  event["dryRun"] = dryRun;
  return event;
}

ordered_json countsObject(const PlanCounts& n) {
  return {{"created", n.created}, {"updated", n.updated},   {"unchanged", n.unchanged},
          {"rolesAssigned", n.rolesAssigned}, {"stale", n.stale}, {"disabled", n.disabled},
          {"enabledAgain", n.enabledAgain},   {"failed", n.failed}};
}

}  // namespace

std::string JsonLine(const ordered_json& object) {
  // An indent of -1 keeps the object on one line. Without the replace handler, dump would throw on
  // invalid UTF-8.
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string line;
  line.reserve(text.size());
  // DEL is the one control character JSON leaves as it is.
  for (const char c : text) {
    // Going byte by byte is sound: bytes of a multi-byte UTF-8 character are 0x80 or above, and a
    // 0x7f can only stand inside a string, where the escape is valid.
    if (c == '\x7f') {
      line += "\\u007f";
    } else {
      line += c;
    }
  }
  return line;
}

void JsonReporter::write(const ordered_json& object) {
  // Does nothing after the first time. A run that fails before it calls Begin, say on the lock,
  // thus still has the format object ahead of its summary.
  Begin();
  terminal_.Line(JsonLine(object));
}

void JsonReporter::Begin() {
  if (begun_) return;
  // Goes straight to the terminal, since write would call back into Begin. The flag is set
  // afterwards, so if Line throws, the next object tries the format again.
  terminal_.Line(JsonLine({{"format", kJsonFormat}}));
  begun_ = true;
}

void JsonReporter::Planned(const SyncPlan& plan) {
  if (!dryRun_) return;
  for (const Action& a : plan.actions) write(actionEvent(a, a.projectID, false, true));
}

void JsonReporter::Started(std::size_t units) { terminal_.StartProgress(units); }

void JsonReporter::Done(const Outcome& o) { write(actionEvent(*o.action, o.projectID, o.adopted, false)); }

void JsonReporter::UnitFinished(std::size_t writes) { terminal_.UnitDone(writes); }

void JsonReporter::Failed(const UnitFailure& f) {
  terminal_.ErrorLine(FailureLine(f));
  write({{"kind", "failure"}, {"persNumber", f.persNumber}, {"step", f.step}, {"message", f.reason}});
}

void JsonReporter::Error(std::string_view message) {
  terminal_.FinishProgress();
  terminal_.ErrorLine(message);
}

void JsonReporter::Finished(const RunSummary& s) {
  terminal_.FinishProgress();
  // Milliseconds are all a duration needs; the rest would only vary.
  const double duration = std::round(s.durationSeconds * 1000) / 1000;
  // Written whatever the ending, unlike the text summary. The rounding above turns 1.23456 s into
  // 1235 ms, hence 1.235.
  write({{"kind", "summary"},
         {"counts", countsObject(s.counts)},
         {"exitStatus", s.exitStatus},
         {"durationSeconds", duration},
         {"dryRun", dryRun_}});
}

}  // namespace projects_sync
