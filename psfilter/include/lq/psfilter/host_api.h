#pragma once
// The host application's filter interface as this plug-in uses it: the filter record with the
// fields the plug-in reads and writes, the callbacks it calls and the handle and descriptor
// suites. Only what the plug-in touches is declared; the simulated host in the tests fills the
// same record.
#include <cstdint>

namespace lq::psfilter::host {

// Selectors of the entry point.
inline constexpr std::int16_t kSelectorAbout = 0;
inline constexpr std::int16_t kSelectorParameters = 1;
inline constexpr std::int16_t kSelectorPrepare = 2;
inline constexpr std::int16_t kSelectorStart = 3;
inline constexpr std::int16_t kSelectorContinue = 4;
inline constexpr std::int16_t kSelectorFinish = 5;

// Result codes.
inline constexpr std::int16_t kNoErr = 0;
inline constexpr std::int16_t kUserCanceledErr = -128;
inline constexpr std::int16_t kFilterBadMode = -30101;
inline constexpr std::int16_t kErrReportString = -30904;

// Image modes the plug-in accepts.
inline constexpr std::int16_t kModeRGB = 3;
inline constexpr std::int16_t kModeRGB48 = 11;

// Play and record options of the scripting parameters.
inline constexpr std::int16_t kPlugInDialogOptional = 0;
inline constexpr std::int16_t kPlugInDialogDisplay = 1;

// Four-character codes.
constexpr std::uint32_t four_cc(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}
inline constexpr std::uint32_t kKeyEdit = four_cc("lEdt");
inline constexpr std::uint32_t kTypeText = four_cc("TEXT");

// A fixed-point 16.16 number.
using Fixed = std::int32_t;
inline constexpr Fixed kFixedOne = 0x10000;

// The host's memory handle; opaque to the plug-in.
struct OpaqueHandle;
using Handle = OpaqueHandle*;

struct Rect16 {
  std::int16_t left = 0, top = 0, right = 0, bottom = 0;
};
struct Rect32 {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The 32-bit coordinate block, offered by hosts that handle large documents.
struct BigDocument {
  std::int32_t plugin_using_32bit_coordinates = 0;
  Rect32 filter_rect, in_rect, out_rect, mask_rect;
};

struct HandleSuite {
  Handle (*new_handle)(std::int32_t size) = nullptr;
  void (*dispose_handle)(Handle h) = nullptr;
  std::int32_t (*get_size)(Handle h) = nullptr;
  char* (*lock_handle)(Handle h, std::uint8_t move_high) = nullptr;
  void (*unlock_handle)(Handle h) = nullptr;
};

// A descriptor being read or written; opaque to the plug-in.
struct OpaqueDescriptorToken;
using DescriptorToken = OpaqueDescriptorToken*;

struct ReadDescriptorProcs {
  // Opens `descriptor` for reading with a zero-terminated list of wanted keys.
  DescriptorToken (*open_read)(Handle descriptor, const std::uint32_t* keys) = nullptr;
  std::int16_t (*close_read)(DescriptorToken token) = nullptr;
  // The next key; false when there is none.
  std::uint8_t (*get_key)(DescriptorToken token, std::uint32_t* key, std::uint32_t* type,
                          std::int32_t* flags) = nullptr;
  // The text of the current key in a new handle that the caller disposes of.
  std::int16_t (*get_text)(DescriptorToken token, Handle* text) = nullptr;
};

struct WriteDescriptorProcs {
  DescriptorToken (*open_write)() = nullptr;
  std::int16_t (*close_write)(DescriptorToken token, Handle* descriptor) = nullptr;
  std::int16_t (*put_text)(DescriptorToken token, std::uint32_t key, Handle text) = nullptr;
};

struct DescriptorParameters {
  std::int16_t play_info = kPlugInDialogOptional;
  std::int16_t record_info = kPlugInDialogOptional;
  Handle descriptor = nullptr;
  WriteDescriptorProcs* write_procs = nullptr;
  ReadDescriptorProcs* read_procs = nullptr;
};

// The platform data: the host's window.
struct PlatformData {
  void* window = nullptr;
};

struct FilterRecord {
  // Parameters and buffer needs.
  Handle parameters = nullptr;
  std::int32_t buffer_space = 0;

  // The image.
  std::int16_t image_mode = 0;
  std::int32_t depth = 8;
  std::int16_t planes = 3;
  Rect16 filter_rect;
  std::int16_t filter_case = 0;
  std::uint8_t have_mask = 0;
  std::uint8_t auto_mask = 0;
  std::uint8_t is_floating = 0;
  BigDocument* big_document = nullptr;

  // Band exchange.
  Rect16 in_rect, out_rect, mask_rect;
  std::int16_t in_lo_plane = 0, in_hi_plane = 0, out_lo_plane = 0, out_hi_plane = 0;
  Fixed input_rate = kFixedOne, mask_rate = kFixedOne;
  void* in_data = nullptr;
  std::int32_t in_row_bytes = 0;
  void* out_data = nullptr;
  std::int32_t out_row_bytes = 0;

  // Colour profile.
  std::uint8_t can_use_icc_profiles = 0;
  Handle icc_profile_data = nullptr;
  std::int32_t icc_profile_size = 0;

  // Callbacks and suites.
  std::int16_t (*advance_state)() = nullptr;
  std::uint8_t (*abort_proc)() = nullptr;
  void (*progress_proc)(std::int32_t done, std::int32_t total) = nullptr;
  HandleSuite* handle_procs = nullptr;
  DescriptorParameters* descriptor_parameters = nullptr;
  // A length-prefixed string buffer of 256 bytes for the error text, or null.
  std::uint8_t* error_string = nullptr;
  PlatformData* platform_data = nullptr;
};

}  // namespace lq::psfilter::host

// The entry point the host calls for every selector.
extern "C" void PluginMain(std::int16_t selector, lq::psfilter::host::FilterRecord* record, std::intptr_t* data,
                           std::int16_t* result);
