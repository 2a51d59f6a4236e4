// SPDX-License-Identifier: MIT
// Scope-bound holders of host resources; every end of scope gives back what is still held.
#include "hostapi/resource_holders.h"

#include <cstring>

namespace vadozadi {
namespace {

// Pairs each host resource with an owner that gives it back. The suite cache acquires a suite at
// most once per slot and releases it by the same table row, while the parameter and image holders
// carry a flag that says whether there is anything to return. The image holder finds its host
// functions through the cache in the render context, so that context must outlive it; a pixel
// iteration run makes a cache of its own. A suite that cannot be had is thrown as kErrInternal,
// whereas codes answered by the host's operations are returned.
struct SuiteKey {
  const char* name;
  std::int32_t version;
};

// Rows stand in the order of SuiteCache::Slot, because Acquire stores by row number and Held reads
// by enumerator. A new pair needs its row and its enumerator at the same position.
constexpr std::array<SuiteKey, SuiteCache::kSlotCount> kSuiteKeys{{
    {kWorldSuiteName, kWorldSuiteVersion},
    {kIterate8SuiteName, kIterateSuiteVersion},
    {kIterate16SuiteName, kIterateSuiteVersion},
    {kIterateFloatSuiteName, kIterateSuiteVersion},
    {kSamplingFloatSuiteName, kSamplingFloatSuiteVersion},
}};

[[noreturn]] void ThrowInternal() { throw ThrownErrorCode{kErrInternal}; }

}  // namespace

// ---------------------------------------------------------------------------------------
// SuiteCache

SuiteCache::SuiteCache(const BasicSuite* basic_suite) : basic_suite_(basic_suite) {
  // Checked once here, so the other methods can follow basic_suite_ without testing it.
  if (basic_suite_ == nullptr) ThrowInternal();
}

SuiteCache::~SuiteCache() { ReleaseAll(); }

const void* SuiteCache::Acquire(const char* name, std::int32_t version) {
  std::size_t slot = 0;
  // Both name and version must match: a known name with another version runs on to the end of the
  // table and throws.
  while (slot < kSuiteKeys.size() &&
         (kSuiteKeys[slot].version != version || std::strcmp(kSuiteKeys[slot].name, name) != 0)) {
    ++slot;
  }
  if (slot == kSuiteKeys.size()) ThrowInternal();
  // A held suite is returned without asking the host again, so however often it is requested, one
  // release balances it.
  if (slots_[slot] != nullptr) return slots_[slot];
  if (basic_suite_->acquire_suite == nullptr) ThrowInternal();
  const void* suite = nullptr;
  const ErrorCode code = basic_suite_->acquire_suite(kSuiteKeys[slot].name, version, &suite);
  // A refused acquisition leaves the slot empty, whatever the host wrote into the suite
  // pointer: nothing was acquired, so nothing is released.
  if (code != kErrNone || suite == nullptr) ThrowInternal();
  slots_[slot] = suite;
  return suite;
}

void SuiteCache::ReleaseAll() noexcept {
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
    if (slots_[slot] == nullptr) continue;
    // Emptied before the host is called, so a second ReleaseAll, such as the destructor's after an
    // explicit call, does not release the suite twice. The pointer is not needed any more, since
    // the release goes by name and version.
    slots_[slot] = nullptr;
    if (basic_suite_->release_suite == nullptr) continue;
    try {
      basic_suite_->release_suite(kSuiteKeys[slot].name, kSuiteKeys[slot].version);
    } catch (...) {
      // Release runs at the end of a scope, possibly while another exception passes.
    }
  }
}

// ---------------------------------------------------------------------------------------
// ParamCheckout

ParamCheckout::ParamCheckout(RenderContext& context, std::int32_t index)
    : context_(&context),
      index_(index),
      time_(context.in_data->current_time),
      time_step_(context.in_data->time_step),
      time_scale_(context.in_data->time_scale) {}

ParamCheckout::~ParamCheckout() {
  try {
    // The code from CheckIn is dropped here; a caller that needs to know of a failed check-in must
    // call CheckIn itself before the scope ends.
    CheckIn();
  } catch (...) {
    // A throwing destructor would end the host's process.
  }
}

ErrorCode ParamCheckout::CheckOut() {
  // There is room for one record only, so an earlier check-out is returned first. If that fails,
  // its code is passed on and no new check-out is tried.
  if (checked_out_) {
    const ErrorCode code = CheckIn();
    if (code != kErrNone) return code;
  }
  const InputData& in_data = *context_->in_data;
  // The time values were copied when the holder was built, so repeated check-outs ask for the same
  // moment.
  const ErrorCode code = in_data.inter->checkout_param(in_data.effect_ref, index_, time_,
                                                       time_step_, time_scale_, &param_);
  if (code == kErrNone) {
    checked_out_ = true;
  } else {
    // Not checked out: the record holds nothing, whatever a failed check-out wrote into it.
    param_ = ParamDef{};
  }
  return code;
}

const Image* ParamCheckout::Layer() const {
  // Reads the layer member without looking at the parameter's type, so this is meant for layer
  // parameters. The pointer leads into param_, whose contents are wiped by CheckIn.
  if (!checked_out_ || param_.u.layer.image.data == nullptr) return nullptr;
  return &param_.u.layer.image;
}

ErrorCode ParamCheckout::CheckIn() {
  if (!checked_out_) return kErrNone;
  const InputData& in_data = *context_->in_data;
  // The holder counts as checked in whatever the host answers, also if it throws.
  checked_out_ = false;
  ErrorCode code = kErrNone;
  try {
    code = in_data.inter->checkin_param(in_data.effect_ref, &param_);
  } catch (...) {
    // Wiped on the throwing path too, which keeps the record all zero whenever checked_out_ is
    // false.
    std::memset(&param_, 0, sizeof param_);
    throw;
  }
  std::memset(&param_, 0, sizeof param_);
  return code;
}

// ---------------------------------------------------------------------------------------
// ScratchImage

ScratchImage::ScratchImage(RenderContext& context) : context_(&context) {}

ScratchImage::~ScratchImage() {
  try {
    Dispose();
  } catch (...) {
    // A throwing destructor would end the host's process.
  }
}

ErrorCode ScratchImage::Allocate(std::int32_t width, std::int32_t height, PixelFormat format,
                                 bool clear) {
  // The holder owns one image at a time: allocating again disposes of the old one first, and stops
  // with the host's code if that fails.
  if (allocated_) {
    const ErrorCode code = Dispose();
    if (code != kErrNone) return code;
  }
  const auto* world = context_->suites.AcquireAs<WorldSuite2>(kWorldSuiteName, kWorldSuiteVersion);
  if (world->new_world == nullptr) ThrowInternal();
  const ErrorCode code = world->new_world(context_->in_data->effect_ref, width, height,
                                          clear ? 1 : 0, format, &image_);
  if (code == kErrNone) {
    allocated_ = true;
    format_ = format;
  } else {
    // Drops whatever a failed call wrote, so no stray data pointer remains in the record.
    image_ = Image{};
  }
  return code;
}

const Image* ScratchImage::Get() const {
  if (!allocated_ || image_.data == nullptr) return nullptr;
  return &image_;
}

ErrorCode ScratchImage::Dispose() {
  if (!allocated_) return kErrNone;
  // Looked up while allocated_ is still set: if this throws, the image still counts as held. The
  // lookup goes through the context's cache, so disposing after ReleaseAll would acquire the suite
  // anew.
  const auto* world = context_->suites.AcquireAs<WorldSuite2>(kWorldSuiteName, kWorldSuiteVersion);
  // Cleared before the host is called so that a throw cannot leave the image half-held.
  allocated_ = false;
  // Remains the result when the suite offers no dispose_world; the record is cleared in that case
  // as well.
  ErrorCode code = kErrInternal;
  if (world->dispose_world != nullptr) {
    try {
      code = world->dispose_world(context_->in_data->effect_ref, &image_);
    } catch (...) {
      image_ = Image{};
      throw;
    }
  }
  image_ = Image{};
  return code;
}

// ---------------------------------------------------------------------------------------
// Pixel iteration

namespace {

// The suite name and Pixel must belong together, since AcquireAs merely casts the table to the
// type asked for.
template <class Pixel>
ErrorCode IteratePixels(const char* suite_name, InputData* in_data, std::int32_t progress_base,
                        std::int32_t progress_final, Image* src, const Rect* area, void* refcon,
                        IteratePixelFunction<Pixel> pix_fn, Image* dst) {
  // Local to the run, so the suite is released on return and also when an exception passes
  // through.
  SuiteCache suites(in_data->basic_suite);
  const auto* suite = suites.AcquireAs<IterateSuite1<Pixel>>(suite_name, kIterateSuiteVersion);
  if (suite->iterate == nullptr) ThrowInternal();
  return suite->iterate(in_data, progress_base, progress_final, src, area, refcon, pix_fn, dst);
}

}  // namespace

ErrorCode IteratePixels8(InputData* in_data, std::int32_t progress_base,
                         std::int32_t progress_final, Image* src, const Rect* area, void* refcon,
                         IteratePixelFunction<Pixel8> pix_fn, Image* dst) {
  return IteratePixels<Pixel8>(kIterate8SuiteName, in_data, progress_base, progress_final, src,
                               area, refcon, pix_fn, dst);
}

ErrorCode IteratePixels16(InputData* in_data, std::int32_t progress_base,
                          std::int32_t progress_final, Image* src, const Rect* area, void* refcon,
                          IteratePixelFunction<Pixel16> pix_fn, Image* dst) {
  return IteratePixels<Pixel16>(kIterate16SuiteName, in_data, progress_base, progress_final, src,
                                area, refcon, pix_fn, dst);
}

ErrorCode IteratePixelsFloat(InputData* in_data, std::int32_t progress_base,
                             std::int32_t progress_final, Image* src, const Rect* area,
                             void* refcon, IteratePixelFunction<PixelF> pix_fn, Image* dst) {
  return IteratePixels<PixelF>(kIterateFloatSuiteName, in_data, progress_base, progress_final, src,
                               area, refcon, pix_fn, dst);
}

}  // namespace vadozadi
