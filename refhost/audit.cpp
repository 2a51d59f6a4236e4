// SPDX-License-Identifier: MIT
// The audit's ledger and its breach checks.
#include "refhost/audit.h"

#include <algorithm>
#include <iterator>

namespace vadozadi::refhost {

// Keeps the books on what a command was handed and gave back, and words each mismatch as a line of
// text. Calls that match nothing are noted as breaches at once, while things still held only show
// when the ledger is closed. Closing moves the lines into the audit and resets the ledger for the
// next command.
std::string Audit::Summary() const {
  if (breaches.empty()) return "clean";
  std::string text;
  for (const auto& b : breaches) text += (text.empty() ? "" : "; ") + b;
  return text;
}

std::string SuiteKey(const std::string& name, std::int32_t version) {
  return "'" + name + "' v" + std::to_string(version);
}

void Ledger::SuiteAcquired(const std::string& name, std::int32_t version) {
  ++suite_counts_[{name, version}].acquired;
}

bool Ledger::SuiteReleased(const std::string& name, std::int32_t version) {
  auto it = suite_counts_.find({name, version});
  // A refused release is not counted, so released never passes acquired and a difference found in
  // Close means releases are lacking.
  if (it == suite_counts_.end() || it->second.released >= it->second.acquired) {
    Breach("release of suite " + SuiteKey(name, version) + ", which is not acquired");
    return false;
  }
  ++it->second.released;
  return true;
}

void Ledger::CheckedOut(const ParamDef* record, std::int32_t index, std::int32_t id) {
  checkouts_.push_back({record, index, id});
}

void Ledger::CheckoutFailed(const ParamDef* record) { failed_checkouts_.push_back(record); }

bool Ledger::CheckedIn(const ParamDef& record) {
  auto& outs = checkouts_;
  // Searched from the newest entry, and by address first, because the same parameter id may be
  // checked out into several records.
  auto it = std::find_if(outs.rbegin(), outs.rend(),
                         [&](const Checkout& c) { return c.record == &record; });
  if (it == outs.rend()) {
    it = std::find_if(outs.rbegin(), outs.rend(),
                      [&](const Checkout& c) { return c.id == record.id; });
  }
  if (it != outs.rend()) {
    // A reverse iterator's base() is one element further on, so next(it).base() is the forward
    // iterator to the match itself.
    outs.erase(std::next(it).base());
    return true;
  }
  auto failed = std::find(failed_checkouts_.begin(), failed_checkouts_.end(), &record);
  if (failed != failed_checkouts_.end()) {
    // Checking in after a check-out that failed is what a careful module does.
    failed_checkouts_.erase(failed);
    return true;
  }
  Breach("check-in of parameter id " + std::to_string(record.id) + ", which is not checked out");
  return false;
}

const OwnedImage& Ledger::Keep(std::unique_ptr<OwnedImage> image) {
  // The image lives on the heap, so the returned reference survives growth of the vector and ends
  // with the image.
  scratch_.push_back(std::move(image));
  return *scratch_.back();
}

std::unique_ptr<OwnedImage> Ledger::Dispose(const Image& world) {
  auto it = std::find_if(scratch_.begin(), scratch_.end(), [&](const auto& image) {
    return image->record().host_reserved == world.host_reserved &&
           image->record().data == world.data;
  });
  if (it == scratch_.end()) {
    Breach("dispose of an image the host did not allocate");
    return nullptr;
  }
  // Moved out before the erase, which would otherwise destroy the image; the caller now owns it.
  std::unique_ptr<OwnedImage> image = std::move(*it);
  scratch_.erase(it);
  return image;
}

Audit Ledger::Close() {
  for (const auto& [key, count] : suite_counts_) {
    if (count.acquired != count.released) {
      Breach("suite " + SuiteKey(key.first, key.second) + " acquired " +
             std::to_string(count.acquired) + " times, released " + std::to_string(count.released));
    }
  }
  for (const Checkout& c : checkouts_) {
    Breach("parameter " + std::to_string(c.index) + " checked out and not checked in");
  }
  for (const auto& image : scratch_) {
    Breach("scratch image of " + std::to_string(image->width()) + "x" +
           std::to_string(image->height()) + " not disposed");
  }
  if (wrong_refs_ > 0) {
    Breach(std::to_string(wrong_refs_) + " callbacks with a wrong effect reference");
  }
  Audit audit;
  // Taken out before the reset below, which also destroys the scratch images still held.
  audit.breaches = std::move(breaches_);
  *this = Ledger{};
  return audit;
}

}  // namespace vadozadi::refhost
