// Our stand-in for the host's effect plug-in interface: the records, command
// numbers, flags and callbacks that the plug-ins and the host program share.
// Written from what the plug-ins need; every field has a fixed width.
#pragma once

#include <cstdint>

extern "C" {

// Callbacks and the entry point answer a PF_Err, where PF_Err_NONE (0) means success.
typedef int32_t PF_Err;
typedef int32_t PF_Cmd;
// The integer part sits in the high 16 bits and the fraction in the low 16: 1.5 is 0x00018000
// (98304), and -1.0 is 0xFFFF0000.
typedef int32_t PF_Fixed;  // 16.16
typedef int32_t PF_ParamIndex;
typedef void* PF_ProgPtr;  // the host's effect reference
typedef void** PF_Handle;

enum {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  // These codes sit just above 512, at 513, 514 and 516, with the cancel code next at 517.
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512 + 1,
  PF_Err_INVALID_INDEX = 512 + 2,
  PF_Err_BAD_CALLBACK_PARAM = 512 + 4,
  PF_Interrupt_CANCEL = 517,
};

// Command numbers.
enum {
  // Commands run from 0 to 17 without gaps and arrive as the first argument of the entry point.
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_UNUSED_2 = 2,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_SEQUENCE_SETUP = 5,
  PF_Cmd_SEQUENCE_RESETUP = 6,
  PF_Cmd_SEQUENCE_FLATTEN = 7,
  PF_Cmd_SEQUENCE_SETDOWN = 8,
  PF_Cmd_DO_DIALOG = 9,
  PF_Cmd_FRAME_SETUP = 10,
  PF_Cmd_RENDER = 11,
  PF_Cmd_FRAME_SETDOWN = 12,
  PF_Cmd_USER_CHANGED_PARAM = 13,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  PF_Cmd_EVENT = 15,
  PF_Cmd_GET_EXTERNAL_DEPENDENCIES = 16,
  PF_Cmd_COMPLETELY_GENERAL = 17,
};

// Out flags.
enum {
  // Single-bit masks combined into PF_OutData::out_flags; 0x8 and 0x1000 to 0x4000 have no name
  // here.
  PF_OutFlag_KEEP_RESOURCE_OPEN = 0x1,
  PF_OutFlag_WIDE_TIME_INPUT = 0x2,
  PF_OutFlag_NON_PARAM_VARY = 0x4,
  PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING = 0x10,
  PF_OutFlag_I_DO_DIALOG = 0x20,
  PF_OutFlag_USE_OUTPUT_EXTENT = 0x40,
  PF_OutFlag_SEND_DO_DIALOG = 0x80,
  PF_OutFlag_DISPLAY_ERROR_MESSAGE = 0x100,
  PF_OutFlag_I_EXPAND_BUFFER = 0x200,
  PF_OutFlag_PIX_INDEPENDENT = 0x400,
  PF_OutFlag_I_WRITE_INPUT_BUFFER = 0x800,
  PF_OutFlag_SEND_UPDATE_PARAMS_UI = 0x8000,
};

// Parameter types.
enum {
  // Values of PF_ParamDef::param_type, which tells which member of the union u holds the
  // definition; PF_Param_SLIDER has no member of its own in the union.
  PF_Param_LAYER = 0,
  PF_Param_SLIDER = 1,
  PF_Param_FIX_SLIDER = 2,
  PF_Param_ANGLE = 3,
  PF_Param_CHECKBOX = 4,
  PF_Param_COLOR = 5,
  PF_Param_POINT = 6,
  PF_Param_POPUP = 7,
};

// Parameter flags.
enum {
  PF_ParamFlag_CANNOT_TIME_VARY = 0x2,
  PF_ParamFlag_CANNOT_INTERP = 0x4,
  PF_ParamFlag_COLLAPSE_TWIRLY = 0x20,
};

// Change flags of a parameter definition.
enum { PF_ChangeFlag_CHANGED_VALUE = 1 };

// The default layer of a layer parameter: the layer the effect is applied to.
enum { PF_LayerDefault_MYSELF = -1, PF_LayerDefault_NONE = 0 };

enum { PF_Quality_LO = 0, PF_Quality_HI = 1 };

// Each text buffer holds its limit plus a terminator: PF_OutData::return_msg has 256 bytes for 255
// characters, and PF_ParamDef::name has 32 bytes for 31.
enum { PF_MAX_EFFECT_MSG_LEN = 255, PF_MAX_EFFECT_PARAM_NAME_LEN = 31 };

typedef struct {
  // One byte per channel, 0 to 255, alpha first, four bytes with no padding.
  uint8_t alpha, red, green, blue;
} PF_Pixel;
typedef struct {
  // The fields are in the same order as HostRect, so the two can be copied field by field in
  // order.
  int32_t left, top, right, bottom;
} PF_Rect;
typedef struct {
  // A signed numerator over an unsigned denominator; one half is {1, 2}.
  int32_t num;
  uint32_t den;
} PF_RationalScale;

// A world: the host's image.
typedef struct PF_LayerDef {
  int32_t reserved0;
  int32_t world_flags;
  PF_Pixel* data;
  int32_t rowbytes;
  int32_t width;
  int32_t height;
  PF_Rect extent_hint;
  void* platform_ref;
  // A layer parameter's default layer (PF_LayerDefault_*); in a world, 0.
  int32_t default_layer;
} PF_LayerDef;
// A world and a layer parameter's ld member share this one layout.
typedef PF_LayerDef PF_EffectWorld;

typedef struct {
  // Every PF_Fixed field here is 16.16, so a slider reaching 100 has slider_max 6553600.
  PF_Fixed value;
  char value_str[32];
  char value_desc[32];
  PF_Fixed valid_min, valid_max;
  PF_Fixed slider_min, slider_max;
  PF_Fixed default_value;
  int16_t precision;
  int16_t display_flags;
} PF_FixedSliderDef;

typedef struct {
  PF_Fixed value;
  PF_Fixed default_value;
} PF_AngleDef;

typedef struct {
  int32_t value;
  // reserved pads value and default_value out to 8 bytes, so option_text starts on a pointer
  // boundary on 64-bit targets.
  uint8_t default_value;
  uint8_t reserved[3];
  const char* option_text;
} PF_CheckBoxDef;

typedef struct {
  PF_Pixel value;
  PF_Pixel default_value;
} PF_ColorDef;

typedef struct {
  PF_Fixed x_value;
  PF_Fixed y_value;
  // The byte flag and reserved fill offsets 8 to 11, which keeps x_default 4-aligned at offset 12.
  uint8_t restrict_bounds;
  uint8_t reserved[3];
  PF_Fixed x_default;
  PF_Fixed y_default;
} PF_PointDef;

typedef struct {
  int32_t value;
  // reserved fills offsets 6 and 7, so the 32-bit default_value sits at offset 8 after the 16-bit
  // num_choices.
  int16_t num_choices;
  int16_t reserved;
  int32_t default_value;
  const char* names;  // items separated by '|'
} PF_PopupDef;

typedef union {
  PF_LayerDef ld;
  PF_FixedSliderDef fd;
  PF_AngleDef ad;
  PF_CheckBoxDef bd;
  PF_ColorDef cd;
  PF_PointDef td;
  PF_PopupDef pd;
} PF_ParamDefUnion;

typedef struct PF_ParamDef {
  int32_t change_flags;
  int32_t ui_flags;
  int16_t ui_width;
  int16_t ui_height;
  int32_t param_type;
  char name[32];
  int32_t flags;
  int32_t reserved;
  PF_ParamDefUnion u;
} PF_ParamDef;
typedef PF_ParamDef* PF_ParamList[];

// Utility callbacks. The formatted print is variadic like printf.
typedef struct PF_UtilCallbacks {
  // The world callbacks take the effect reference first and answer a PF_Err; the last two are
  // printf- and strcpy-style helpers.
  PF_Err (*copy)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                 PF_Rect* dst_r);
  PF_Err (*fill)(PF_ProgPtr effect_ref, const PF_Pixel* color, const PF_Rect* dst_rect,
                 PF_EffectWorld* world);
  PF_Err (*new_world)(PF_ProgPtr effect_ref, int32_t width, int32_t height, int32_t flags,
                      PF_EffectWorld* world);
  PF_Err (*dispose_world)(PF_ProgPtr effect_ref, PF_EffectWorld* world);
  int32_t (*ansi_sprintf)(char* buffer, const char* format, ...);
  char* (*ansi_strcpy)(char* dest, const char* src);
} PF_UtilCallbacks;

// Interaction callbacks.
typedef struct PF_InteractCallbacks {
  // A parameter is checked out at a time given as what_time, time_step and time_scale, the same
  // triple that PF_InData carries.
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, int32_t what_time,
                           int32_t time_step, uint32_t time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def);
  PF_Err (*progress)(PF_ProgPtr effect_ref, int32_t count, int32_t total);
} PF_InteractCallbacks;

typedef struct PF_InData {
  PF_InteractCallbacks inter;
  PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;
  int32_t quality;  // PF_Quality_LO or PF_Quality_HI
  int32_t version_major, version_minor;
  int32_t serial_num;
  int32_t appl_id;
  int32_t num_params;
  int32_t what_time;  // current time
  int32_t time_step;
  uint32_t total_time;
  uint32_t local_time_step;
  uint32_t time_scale;
  int32_t field;
  PF_Fixed shutter_angle;
  int32_t width;  // the input layer's size
  int32_t height;
  PF_Rect extent_hint;
  int32_t output_origin_x, output_origin_y;
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  PF_Handle global_data;
  PF_Handle sequence_data;
  PF_Handle frame_data;
} PF_InData;

typedef struct PF_OutData {
  uint32_t my_version;
  char name[32];
  PF_Handle global_data;
  int32_t num_params;
  PF_Handle sequence_data;
  int32_t flat_sdata_size;
  PF_Handle frame_data;
  int32_t width;
  int32_t height;
  int32_t origin_x, origin_y;
  uint32_t out_flags;
  char return_msg[256];
} PF_OutData;

// The entry point every plug-in exports.
typedef PF_Err (*PF_EntryFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                               PF_ParamDef* params[], PF_LayerDef* output, void* extra);

}  // extern "C"

// Version word packing: major, minor, fix level, stage, build.
constexpr uint32_t PF_Version(uint32_t major, uint32_t minor, uint32_t fix, uint32_t stage,
                              uint32_t build) {
  // Major starts at bit 19, minor takes bits 15 to 18, fix 11 to 14, stage 9 and 10, and build 0
  // to 8. Nothing is masked, so each value must fit its field.
  return (major << 19) | (minor << 15) | (fix << 11) | (stage << 9) | build;
}
enum { PF_Stage_DEVELOP = 0, PF_Stage_ALPHA = 1, PF_Stage_BETA = 2, PF_Stage_RELEASE = 3 };
// Release 3.0.0, build 0: 3 << 19 is 0x180000 and stage 3 << 9 is 0x600, together 0x00180600.
static_assert(PF_Version(3, 0, 0, PF_Stage_RELEASE, 0) == 0x00180600);
