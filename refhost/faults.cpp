// SPDX-License-Identifier: MIT
// The answers of injected faults.
#include "refhost/faults.h"

#include <new>

namespace vadozadi::refhost {

ErrorCode FaultPlan::Injected(HostOp op, Command command, std::int64_t nth) const {
  // Faults are tried in the order they were added and the first match decides, so an earlier fault
  // with nth 0 hides later ones for the same op and command.
  for (const Fault& f : faults_) {
    if (f.op == op && f.command == command && (f.nth == 0 || f.nth == nth)) {
      if (f.action == FaultAction::kThrowBadAlloc) throw std::bad_alloc();
      return f.code;
    }
  }
  return kErrNone;
}

std::optional<ErrorCode> FaultPlan::Refusal(const char* name, std::int32_t version) const {
  for (const auto& r : refusals_) {
    if (r.name == name && (r.version == 0 || r.version == version)) return r.code;
  }
  return std::nullopt;
}

ErrorCode FaultPlan::ProgressAnswer(std::int32_t call, ErrorCode answer) const {
  // A non-zero answer is kept, so the abort never replaces an error the call already has.
  if (abort_.at_call > 0 && call >= abort_.at_call && answer == kErrNone) return abort_.code;
  return answer;
}

}  // namespace vadozadi::refhost
