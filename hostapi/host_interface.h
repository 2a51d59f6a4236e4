// SPDX-License-Identifier: MIT
// Our own declarations of every host record, callback and suite that the plug-in uses.
//
// This header is shared by both sides of the interface: the plug-in module and the
// reference host. Every record is plain data with fixed-width fields in a fixed order,
// every service a C function pointer. The host's real binary layout is not available to
// us; this file is the one place that would change to match it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vadozadi {

// ---------------------------------------------------------------------------------------
// Scalars

// Signed 32-bit fixed point with 16 fractional bits: pixels, slider values, degrees.
using Fixed = std::int32_t;
// 0 is success; every other value is a host or plug-in error code that travels unchanged.
using ErrorCode = std::int32_t;

inline constexpr ErrorCode kErrNone = 0;
inline constexpr ErrorCode kErrOutOfMemory = 4;
// A suite that cannot be acquired, an unsupported pixel format, an unexpected exception.
inline constexpr ErrorCode kErrInternal = 516;

inline constexpr Fixed kFixedOne = 0x10000;

// Four bytes that, in memory order, spell a format name ("argb", "ae16", "ae32").
using PixelFormat = std::uint32_t;

constexpr PixelFormat MakePixelFormat(char a, char b, char c, char d) {
  return static_cast<PixelFormat>(static_cast<std::uint8_t>(a)) |
         (static_cast<PixelFormat>(static_cast<std::uint8_t>(b)) << 8) |
         (static_cast<PixelFormat>(static_cast<std::uint8_t>(c)) << 16) |
         (static_cast<PixelFormat>(static_cast<std::uint8_t>(d)) << 24);
}

inline constexpr PixelFormat kPixelFormat8 = MakePixelFormat('a', 'r', 'g', 'b');
inline constexpr PixelFormat kPixelFormat16 = MakePixelFormat('a', 'e', '1', '6');
inline constexpr PixelFormat kPixelFormatFloat = MakePixelFormat('a', 'e', '3', '2');
// Not known yet: the value a render context starts with.
inline constexpr PixelFormat kPixelFormatUnknown = MakePixelFormat('b', 'a', 'd', 'f');

// The host's handle for one effect instance, passed back to every callback.
struct EffectOpaque;
using EffectRef = EffectOpaque*;

// ---------------------------------------------------------------------------------------
// Pixels and images

// Channels in memory order alpha, red, green, blue.
struct Pixel8 {
  std::uint8_t alpha, red, green, blue;
};
// Full scale is 32768, not 65535.
struct Pixel16 {
  std::uint16_t alpha, red, green, blue;
};
struct PixelF {
  float alpha, red, green, blue;
};
static_assert(sizeof(Pixel8) == 4 && sizeof(Pixel16) == 8 && sizeof(PixelF) == 16);

// Bit 0 of Image::flags: the image has 16 bits per channel.
inline constexpr std::int32_t kImageFlagDeep = 0x1;

// The host's image record. Row y starts at data + y * row_bytes (a 64-bit product);
// rows may be padded and the stride may be negative.
struct Image {
  void* data;
  std::int32_t row_bytes;
  std::int32_t width;
  std::int32_t height;
  std::int32_t flags;
  // The host's own bookkeeping; the plug-in never reads it.
  void* host_reserved;
};
static_assert(sizeof(Image) == 32 && offsetof(Image, row_bytes) == 8 &&
              offsetof(Image, flags) == 20 && offsetof(Image, host_reserved) == 24);

struct Rect {
  std::int32_t left, top, right, bottom;
};
static_assert(sizeof(Rect) == 16);

// Area-sampling request: one record serves every sample of a frame.
struct SamplingRecord {
  Fixed x_radius;
  Fixed y_radius;
  Fixed area;  // in Fixed square pixels
  std::int32_t reserved_flags;
  const Image* source;
  void* reserved[2];
};
static_assert(sizeof(SamplingRecord) == 40 && offsetof(SamplingRecord, source) == 16);

// ---------------------------------------------------------------------------------------
// Parameters

enum ParamType : std::int32_t {
  kParamLayer = 0,
  kParamSlider = 2,  // fixed-point slider
  kParamAngle = 3,
  kParamPoint = 6,
  kParamPopup = 7,
};

// A layer's value is the layer's image; data is null when it has no pixels.
struct LayerValue {
  Image image;
  std::int32_t dephault;  // -1: the layer the effect is applied to
  std::int32_t reserved;
};

struct PopupValue {
  std::int32_t value;  // 1-based
  std::int16_t num_choices;
  std::int16_t dephault;
  const char* choices;  // entries separated by '|', lives as long as the module
};

struct SliderValue {
  Fixed value;
  char value_text[32];
  char description_text[32];
  Fixed valid_min, valid_max;
  Fixed slider_min, slider_max;
  Fixed dephault;
  std::int16_t precision;
  std::int16_t display_flags;
};

struct PointValue {
  Fixed x_value;
  Fixed y_value;
  std::uint8_t restrict_bounds;
  std::uint8_t reserved[3];
  Fixed x_dephault;  // percent of the layer's width
  Fixed y_dephault;  // percent of the layer's height
};

struct AngleValue {
  Fixed value;  // degrees
  Fixed dephault;
};

union ParamValue {
  LayerValue layer;
  PopupValue popup;
  SliderValue slider;
  PointValue point;
  AngleValue angle;
  std::uint8_t bytes[96];
};
static_assert(sizeof(ParamValue) == 96);
static_assert(offsetof(LayerValue, image) == 0 && offsetof(PopupValue, value) == 0 &&
              offsetof(SliderValue, value) == 0 && offsetof(PointValue, y_value) == 4 &&
              offsetof(AngleValue, value) == 0);

inline constexpr std::size_t kParamNameSize = 32;

// The parameter record: definitions at Params Setup, values at check-out.
struct ParamDef {
  std::int32_t id;
  std::int32_t param_type;  // ParamType
  char name[kParamNameSize];
  std::int32_t flags;
  std::int32_t ui_flags;
  std::int16_t ui_width;
  std::int16_t ui_height;
  std::int32_t reserved;
  ParamValue u;
};
static_assert(sizeof(ParamDef) == 152 && offsetof(ParamDef, u) == 56);

// ---------------------------------------------------------------------------------------
// Callbacks handed over in the input data block

struct InteractCallbacks {
  ErrorCode (*checkout_param)(EffectRef effect_ref, std::int32_t index, std::int32_t time,
                              std::int32_t time_step, std::uint32_t time_scale, ParamDef* param);
  ErrorCode (*checkin_param)(EffectRef effect_ref, ParamDef* param);
  // index -1 appends after the last parameter.
  ErrorCode (*add_param)(EffectRef effect_ref, std::int32_t index, ParamDef* def);
  // A non-zero answer means the user stopped the render.
  ErrorCode (*progress)(EffectRef effect_ref, std::int32_t done, std::int32_t total);
};

struct UtilCallbacks {
  ErrorCode (*area_sample8)(EffectRef effect_ref, Fixed x, Fixed y, const SamplingRecord* params,
                            Pixel8* dst);
  ErrorCode (*area_sample16)(EffectRef effect_ref, Fixed x, Fixed y, const SamplingRecord* params,
                             Pixel16* dst);
  // Null rectangles: the whole source, scaled to fit the whole destination.
  ErrorCode (*copy)(EffectRef effect_ref, const Image* src, Image* dst, const Rect* src_rect,
                    const Rect* dst_rect);
  double (*square_root)(double value);
  // sprintf: the caller provides a buffer large enough for the result.
  std::int32_t (*formatted_print)(char* buffer, const char* format, ...);
};

struct Ratio {
  std::int32_t num;
  std::uint32_t den;
};

struct BasicSuite;

// The input data block, read by the plug-in.
struct InputData {
  const InteractCallbacks* inter;
  const UtilCallbacks* utils;
  EffectRef effect_ref;
  std::int32_t quality;  // kQualityHigh or low
  std::int32_t current_time;
  std::int32_t time_step;
  std::uint32_t time_scale;
  Ratio downsample_x;
  Ratio downsample_y;
  Ratio pixel_aspect_ratio;
  const BasicSuite* basic_suite;
};
static_assert(sizeof(InputData) == 72 && offsetof(InputData, basic_suite) == 64);

inline constexpr std::int32_t kQualityLow = 0;
inline constexpr std::int32_t kQualityHigh = 1;

inline constexpr std::size_t kMessageSize = 256;

// The output data block, written by the plug-in.
struct OutputData {
  std::uint32_t version;
  std::int32_t num_params;
  std::int32_t out_flags;
  std::int32_t out_flags2;
  char return_msg[kMessageSize];
};
static_assert(sizeof(OutputData) == 272);

// out_flags: the effect handles 16 bits per channel.
inline constexpr std::int32_t kOutFlagDeepColorAware = 0x02000000;
// out_flags2: the host may render the effect on several threads at once.
inline constexpr std::int32_t kOutFlag2SupportsThreadedRendering = 0x08000000;

// ---------------------------------------------------------------------------------------
// Suites, acquired by name and version through the basic suite

struct BasicSuite {
  ErrorCode (*acquire_suite)(const char* name, std::int32_t version, const void** suite);
  ErrorCode (*release_suite)(const char* name, std::int32_t version);
};

inline constexpr char kWorldSuiteName[] = "PF World Suite";
inline constexpr std::int32_t kWorldSuiteVersion = 2;
inline constexpr char kIterate8SuiteName[] = "PF Iterate8 Suite";
inline constexpr char kIterate16SuiteName[] = "PF iterate16 Suite";
inline constexpr char kIterateFloatSuiteName[] = "PF iterateFloat Suite";
inline constexpr std::int32_t kIterateSuiteVersion = 1;
inline constexpr char kSamplingFloatSuiteName[] = "PF SamplingFloat Suite";
inline constexpr std::int32_t kSamplingFloatSuiteVersion = 1;

struct WorldSuite2 {
  ErrorCode (*new_world)(EffectRef effect_ref, std::int32_t width, std::int32_t height,
                         std::uint8_t clear, PixelFormat format, Image* world);
  ErrorCode (*dispose_world)(EffectRef effect_ref, Image* world);
  ErrorCode (*get_pixel_format)(const Image* world, PixelFormat* format);
};

// Per-pixel function of the iteration suites; may run on several threads at once.
template <class Pixel>
using IteratePixelFunction = ErrorCode (*)(void* refcon, std::int32_t x, std::int32_t y, Pixel* in,
                                           Pixel* out);

template <class Pixel>
struct IterateSuite1 {
  // Runs the function once for every pixel of the destination (of the area when given),
  // reporting progress from progress_base to progress_final.
  ErrorCode (*iterate)(InputData* in_data, std::int32_t progress_base, std::int32_t progress_final,
                       Image* src, const Rect* area, void* refcon,
                       IteratePixelFunction<Pixel> pix_fn, Image* dst);
};
using Iterate8Suite1 = IterateSuite1<Pixel8>;
using Iterate16Suite1 = IterateSuite1<Pixel16>;
using IterateFloatSuite1 = IterateSuite1<PixelF>;

struct SamplingFloatSuite1 {
  // The source colour averaged over the record's area, as the 8- and 16-bit callbacks do.
  ErrorCode (*area_sample_float)(EffectRef effect_ref, Fixed x, Fixed y,
                                 const SamplingRecord* params, PixelF* dst);
};

// ---------------------------------------------------------------------------------------
// Commands and the module's two exports

enum Command : std::int32_t {
  kCmdAbout = 0,
  kCmdGlobalSetup = 1,
  kCmdGlobalSetdown = 2,
  kCmdParamsSetup = 4,
  kCmdSequenceSetup = 5,
  kCmdRender = 11,
};

using RegisterCallback = ErrorCode (*)(void* host_ptr, const char* name, const char* match_name,
                                       const char* category, const char* entry_point_name,
                                       std::int32_t kind, std::int32_t api_major,
                                       std::int32_t api_minor, std::int32_t reserved_info,
                                       const char* support_url);

using MainEntryFunction = ErrorCode (*)(std::int32_t cmd, InputData* in_data, OutputData* out_data,
                                        ParamDef* params[], Image* output, void* extra);
using PluginDataEntryFunction = ErrorCode (*)(void* host_ptr, RegisterCallback callback);

inline constexpr char kMainEntryName[] = "MainEntry";
inline constexpr char kPluginDataEntryName[] = "PluginDataEntryFunction2";

}  // namespace vadozadi
