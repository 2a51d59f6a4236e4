// SPDX-License-Identifier: MIT
// The audit: the ledger of what the module acquired and gave back during one command, and the
// breaches found in it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostapi/host_interface.h"
#include "refhost/image.h"

namespace vadozadi::refhost {

struct Audit {
  // One lowercase line per breach: "suite 'PF World Suite' v2 acquired 2 times, released 1".
  std::vector<std::string> breaches;
  bool clean() const { return breaches.empty(); }
  std::string Summary() const;  // "clean" or the breaches joined by "; "
};

// "'PF World Suite' v2", as the audit names a suite.
std::string SuiteKey(const std::string& name, std::int32_t version);

// Every suite, parameter and scratch image the module holds during one command. The callbacks
// enter what they hand out and take back; Close() names what is still held and takes it back,
// so the next command starts clean.
class Ledger {
 public:
  // A breach found while the command runs.
  void Breach(std::string text) { breaches_.push_back(std::move(text)); }
  void WrongEffectRef() { ++wrong_refs_; }

  void SuiteAcquired(const std::string& name, std::int32_t version);
  // False (and a breach) when the suite is not held.
  bool SuiteReleased(const std::string& name, std::int32_t version);

  void CheckedOut(const ParamDef* record, std::int32_t index, std::int32_t id);
  // A check-out that failed: checking that record in afterwards is no breach.
  void CheckoutFailed(const ParamDef* record);
  // Matched by record address, else by id; false (and a breach) when nothing matches.
  bool CheckedIn(const ParamDef& record);

  // Holds a scratch image for the module until it is disposed of.
  const OwnedImage& Keep(std::unique_ptr<OwnedImage> image);
  // The scratch image behind the record, given back; null (and a breach) when the host did not
  // hand it out.
  std::unique_ptr<OwnedImage> Dispose(const Image& world);
  const std::vector<std::unique_ptr<OwnedImage>>& scratch() const { return scratch_; }

  // The audit of the command: the breaches found during it, then what is still held.
  Audit Close();

 private:
  struct SuiteCount {
    std::int64_t acquired = 0;
    std::int64_t released = 0;
  };
  struct Checkout {
    const ParamDef* record;
    std::int32_t index;
    std::int32_t id;
  };
  std::map<std::pair<std::string, std::int32_t>, SuiteCount> suite_counts_;
  std::vector<Checkout> checkouts_;
  std::vector<const ParamDef*> failed_checkouts_;
  std::vector<std::unique_ptr<OwnedImage>> scratch_;
  std::int64_t wrong_refs_ = 0;
  std::vector<std::string> breaches_;
};

}  // namespace vadozadi::refhost
