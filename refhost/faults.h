// SPDX-License-Identifier: MIT
// Fault injection: which host calls fail, which suites are refused, when the user aborts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostapi/host_interface.h"
#include "refhost/errors.h"
#include "refhost/host_ops.h"

namespace vadozadi::refhost {

enum class FaultAction : std::uint8_t {
  kFail,           // the call returns the code
  kThrowBadAlloc,  // the call throws std::bad_alloc into the module (meant for new_world)
};

// The nth call (1-based, counted within one command; 0: every call) of op during the command
// `command` fails. A fault on an operation that gives something back (check-in, dispose,
// release) still takes it back and only reports the code, so the module's clean-up is not
// turned into a leak; every other fault refuses the operation and writes nothing.
// square_root and formatted_print have no code: a fault makes them return NaN and -1.
struct Fault {
  HostOp op = HostOp::kProgress;
  std::int32_t nth = 1;
  ErrorCode code = kErrInjected;
  FaultAction action = FaultAction::kFail;
  Command command = kCmdRender;
};

// The user stops the render: the progress call number `at_call` (1-based, counting the
// module's progress calls and the iteration's own reports together) and every later one in
// the same command answer `code`. at_call 0: never.
struct UserAbort {
  std::int32_t at_call = 0;
  ErrorCode code = kErrUserAbort;
};

// The faults a host has been told to inject, and the answers they give.
class FaultPlan {
 public:
  void Add(const Fault& fault) { faults_.push_back(fault); }
  void RefuseSuite(std::string name, std::int32_t version, ErrorCode code) {
    refusals_.push_back({std::move(name), version, code});
  }
  void SetUserAbort(UserAbort abort) { abort_ = abort; }
  void Clear() { *this = FaultPlan{}; }

  // The code the nth call of op during command must fail with, or 0; throws std::bad_alloc
  // for a kThrowBadAlloc fault.
  ErrorCode Injected(HostOp op, Command command, std::int64_t nth) const;
  // The code an acquisition of this suite is refused with, if it is.
  std::optional<ErrorCode> Refusal(const char* name, std::int32_t version) const;
  // The answer to the progress call number `call` of a command whose own answer is `answer`.
  ErrorCode ProgressAnswer(std::int32_t call, ErrorCode answer) const;

 private:
  struct SuiteRefusal {
    std::string name;
    std::int32_t version;
    ErrorCode code;
  };
  std::vector<Fault> faults_;
  std::vector<SuiteRefusal> refusals_;
  UserAbort abort_{};
};

}  // namespace vadozadi::refhost
