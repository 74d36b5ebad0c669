/*
 * Control interface of the simulated camera library, for tests and
 * benchmarks only. Not part of the camera library's interface: a bridge
 * built against a real library has none of these.
 */
#ifndef KU_SIM_CONTROL_H
#define KU_SIM_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#include "KuApi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- core ---------------------------------------------------------------- */

/* Back to the state of a fresh load: library stopped, the start scenario's
 * inventory (the default one unless KU_SIM_SCENARIO names a file), timeline
 * stopped, no handles, no registrations, no faults, empty call log, logging
 * on. */
void kusim_reset(void);

/* The next call of the named library function (e.g. "KuCameraOpen") returns
 * code instead of doing its work; for the count calls the code is returned
 * as the count. Several faults for one function are used in order. */
void kusim_fail_next(const char *function, uint32_t code);
/* Drops every pending fault. */
void kusim_clear_faults(void);

/* hook(function, context) runs at the start of every call of a library
 * function (e.g. "KuAttrRangeEnum"), on the calling thread, before the call
 * is logged (hook null: no hook). kusim_reset drops it. */
void kusim_on_call(void (*hook)(const char *function, void *context), void *context);

/* One logged call: the function's name, its integer and pointer arguments in
 * order (pointers as addresses, floats as their bit pattern), and copies of
 * its text arguments (the first 255 bytes). */
typedef struct KuSimCall {
    char function[40];
    int argCount;
    uint64_t args[6];
    char text[2][256];
    int textCount;
} KuSimCall;

/* Logging of calls (on after a reset). The log keeps at most 65536 calls. */
void kusim_log_enable(int on);
void kusim_log_clear(void);
/* Number of logged calls of the function (all calls when function is null). */
int kusim_log_count(const char *function);
/* The k-th logged call (from 0) of the function (of any when null); 0 if none. */
int kusim_log_get(const char *function, int k, KuSimCall *out);

/* Raises a link event of any code for the camera, as the library would: on a
 * thread of the simulator's, to every routine registered for that code. */
void kusim_raise_link_event(uint32_t code, uint64_t uniqueId);
/* Waits until every link event raised so far has been delivered. */
void kusim_link_events_flush(void);
/* Number of routines registered for the event code. */
int kusim_link_registrations(uint32_t code);

/* Whether the last KuUnInitialize could not write the settings to
 * KU_SIM_STATE's file: 1 with the reason (one line, cut to room) in message,
 * 0 when it wrote them or there was none to write. */
int kusim_state_save_error(char *message, size_t room);

/* ---- scenarios ------------------------------------------------------------ */

/* A scenario (a JSON file; the README gives its format) describes the
 * cameras, their attribute values and a timeline of events. The library
 * powers up with KU_SIM_SCENARIO, or with the built-in scenario (today's
 * default inventory); a malformed file leaves no camera, and KuInitialize
 * then returns kuErrBadConfig with one line on the error stream. Timeline
 * events are logged as calls named "timeline <event>" (camera, count or
 * code, and the trigger in milliseconds or frames). */

/* Powers up with the scenario of the file, as kusim_reset does with the
 * start scenario (path null: the start scenario). Only while the library is
 * stopped: kuErrBusy otherwise. A malformed file gives kuErrBadConfig and
 * changes nothing. The reason (one line) goes to message, cut to room. */
int kusim_load_scenario(const char *path, char *message, size_t room);
/* The same with the scenario's text (length bytes), named source in the
 * reason; relative paths in it start from the working folder. */
int kusim_load_scenario_text(const char *text, size_t length, const char *source, char *message,
                             size_t room);
/* The same, relative paths in it starting from folder (the scenario file's
 * own; null or empty: the working folder). A scenario file named by path
 * (kusim_load_scenario, KU_SIM_SCENARIO) takes its own folder. */
int kusim_load_scenario_text_in(const char *text, size_t length, const char *source, const char *folder,
                                char *message, size_t room);
/* 1 when the camera library has a function of that name ("KuCameraOpen"). */
int kusim_is_library_function(const char *name);

/* ---- cameras, IP configuration, plugging -------------------------------- */

/* Unplugs the camera: it leaves the lists, its open handles fail with
 * kuErrCameraGone, its queued frames fail, and kuLinkUnplugged is raised.
 * Returns 0, or kuErrUnknownCamera if unknown or already unplugged. */
int kusim_unplug(uint64_t uniqueId);
/* Plugs an unplugged camera back in and raises kuLinkPlugged (handles made
 * before the unplug stay gone). Returns 0, or kuErrUnknownCamera. */
int kusim_plug(uint64_t uniqueId);
/* Adds a plugged monochrome camera (reachable when reachable != 0) and
 * raises kuLinkPlugged. Returns uniqueId, or 0 if it is 0 or taken. */
uint64_t kusim_add_camera(uint64_t uniqueId, const char *serial, const char *name, int reachable);
/* While on, every camera info record comes back with the serial number and
 * the display name filling their whole room, without a NUL. */
void kusim_info_texts_fill_room(int on);
/* Copies the record KuCameraIpSettingsChange was last given (all 128 bytes,
 * valid or not) to out; 0 if there was none since the last reset. */
int kusim_last_ip_change(tKuIpSettings *out);
/* Replaces the camera's IP settings (the first 64 bytes of the record) as
 * they are, unchecked. Returns 0, or kuErrUnknownCamera. */
int kusim_ip_settings_set(uint64_t uniqueId, const tKuIpSettings *settings);

/* ---- attributes --------------------------------------------------------- */

/* Scripted replies: the next call of the named function (after its fault, if
 * one is pending, and whatever the handle and name) skips the attribute table
 * and replies as told. Several replies for one function are used in order.
 * kusim_attr_replies_clear drops them, and so does kusim_reset. */

/* Leave the caller's size word as it is (for reportedSize). */
#define KUSIM_SIZE_UNTOUCHED UINT64_MAX

/* For "KuAttrEnumGet", "KuAttrStringGet", "KuAttrRangeEnum": stores
 * reportedSize at *size (when size is not null and reportedSize is not
 * KUSIM_SIZE_UNTOUCHED), copies the text with its NUL, cut to the buffer's
 * length (a text as long as the buffer fills it with no NUL), and returns
 * code. */
void kusim_attr_text_reply(const char *function, const char *text, uint64_t reportedSize,
                           uint32_t code);

/* For "KuAttrUint32Get" (value = first), "KuAttrFloat32Get" (value = the
 * float of bit pattern first), "KuAttrRangeUint32" (min = first, max =
 * second) and "KuAttrRangeFloat32" (bit patterns first and second): writes
 * the values only when code is 0, and returns code. */
void kusim_attr_scalar_reply(const char *function, uint64_t first, uint64_t second, uint32_t code);

/* For "KuAttrList": copies the count names (a null entry stays a null
 * pointer) and, when code is 0, hands them out as the list; returns code.
 * The list stays valid until the next scripted list or a clear. */
void kusim_attr_list_reply(const char *const *names, uint64_t count, uint32_t code);

/* For "KuAttrInfo": copies the record (when code is 0) and returns code. Its
 * text pointers are handed out as they are: the caller keeps them valid. */
void kusim_attr_info_reply(const tKuAttributeInfo *info, uint32_t code);

/* For "KuAttrUint32Get", "KuAttrFloat32Get", "KuAttrRangeUint32",
 * "KuAttrRangeFloat32" and "KuAttrInfo": answers 0 and writes nothing at
 * all into the out-values or the record. */
void kusim_attr_unfilled_reply(const char *function);

void kusim_attr_replies_clear(void);

/* The attribute table of every camera (names, types, flags, categories):
 *  /ImageFormat  SensorWidth, SensorHeight, SensorBits (Uint32, const);
 *                Width (multiple of 4), Height (multiple of 2), RegionX,
 *                RegionY (multiples of 2) (Uint32: the region must fit the
 *                sensor, else kuErrOutOfRange; ranges follow the others;
 *                their steps in WidthIncrement, HeightIncrement,
 *                RegionXIncrement, RegionYIncrement, Uint32 const);
 *                PixelFormat (Enum of the camera's formats); BitDepth,
 *                PayloadSize (Uint32, read-only); BayerPattern (Enum,
 *                read-only, unavailable for non-Bayer formats).
 *                Geometry and PixelFormat refuse writes with kuErrBusy while
 *                acquisition runs (and are then unavailable).
 *  /Acquisition  AcquisitionMode (Enum Continuous, SingleFrame, Triggered);
 *                AcquisitionStart, AcquisitionStop, TriggerSoftware
 *                (Commands); FrameRate (Float32, 1..1000 Hz); FreeRun
 *                (Boolean through the Uint32 calls: 0 or 1).
 *  /Controls     ExposureValue (Float32, 10..1000000 us), Gain (0..24 dB),
 *                both volatile; ExposureAuto, GainAuto (Enum Off, Once,
 *                Continuous); AutoTargetBrightness (Float32, 1..99 %).
 *                The image answers them as sim_sensor.h describes.
 *  /ImageFormat  also BinningHorizontal, BinningVertical (Uint32 1, 2, 4;
 *                locked while acquiring), ReverseX, ReverseY (Boolean).
 *  /Acquisition  also TriggerSource (Enum Software, Line0, Line1),
 *                TriggerActivation (Enum RisingEdge, FallingEdge),
 *                LineSelector (Enum Line0, Line1), LineStatus (Boolean,
 *                read-only, volatile: the selected line's level).
 *  /Stats        also StatTriggersMissed (Uint32, volatile).
 *  /Info         DeviceName (String, at most 51 bytes: the display name);
 *                DeviceModel, DeviceSerial, DeviceFirmware (String, const);
 *                UserData (Raw, at most 32 bytes, through the String calls
 *                as hexadecimal text); their limits in bytes in
 *                DeviceNameMaxLength, UserDataMaxLength (Uint32, const).
 *  /Transport    PacketSize (Uint32, 576..9000).
 *  /Stats        StatFramesCompleted, StatFramesDropped, StatFramesFailed
 *                (Uint32, volatile).
 * A monitor handle reads but gets kuErrAccessDenied for writes and
 * commands. Short text buffers: kuErrBufferTooSmall (range texts:
 * kuErrInvalidArgument), with the needed size at *size. */

/* ---- capture ------------------------------------------------------------- */

/* The test pattern: colour of sensor pixel (x, y) in frame number `frame`
 * (the record's FrameCount). x and y count from the sensor's corner, so an
 * image pixel (i, j) is at (RegionX + i, RegionY + j). Base colour:
 * red = x & 255, green = y & 255, blue = ((x + y) >> 1) & 255; a band of 8
 * columns in every 512 moves 8 columns per frame: where
 * ((x >> 3) & 63) == (frame & 63) every channel c becomes 255 - c.
 * Formats, in raster order (pixel p = j * Width + i; groups of pixels run
 * on across the ends of rows):
 *  - Mono8: luma Y = (77 r + 150 g + 29 b) >> 8; Mono16: Y widened (below).
 *  - Bayer8: the channel of the camera's BayerPattern at image site (i, j)
 *    (the pattern names the colours of the image's top-left 2x2 cell);
 *    Bayer16: that channel widened.
 *  - Rgb24 r g b; Bgr24 b g r; Rgba32 r g b 255; Bgra32 b g r 255; Rgb48
 *    (never offered) r g b widened.
 *  - U = (128 b - 43 r - 85 g + 32768) >> 8, V = (128 r - 107 g - 21 b +
 *    32768) >> 8. Yuv411: U Y0 Y1 V Y2 Y3 with U, V of the group's first
 *    pixel; Yuv422: U Y0 V Y1, U, V of the first pixel; Yuv444: U0 Y0 V0
 *    U1 Y1 V1, each pixel its own.
 *  - Widening a byte v to a 16-bit little-endian sample at bit depth d
 *    (BitDepth, 8..16): (v << (d - 8)) | (v >> (16 - d)).
 * A buffer smaller than the image completes with kuErrFrameIncomplete and
 * ImageSize 0, nothing written. FrameCount starts at 65530 on cameras with
 * an odd identifier and at 2^32 - 5 on the others; the timestamp is a
 * 64-bit nanosecond tick count split into TimestampLo / TimestampHi.
 * Binned (BinningHorizontal bh, BinningVertical bv), image pixel (i, j)
 * shows binned pixel (X, Y) = (RegionX + i, RegionY + j): the rounded mean
 * (sum + n / 2) / n of the colours of the n = bh x bv sensor pixels
 * (X bh + dx, Y bv + dy); mirrored, i counts from the region's other edge
 * (X = RegionX + Width - 1 - i), likewise j. The Bayer site is then taken
 * from the image's own (reported) BayerPattern. */
void kusim_pattern_rgb(uint64_t x, uint64_t y, uint64_t frame, uint8_t rgb[3]);

/* The next successful KuCaptureQueueFrame calls hook(context) on its own
 * thread after it has taken the frame and before it returns (once). */
void kusim_after_next_queue(void (*hook)(void *), void *context);

/* After every frame completion routine and every link event routine returns,
 * hook(context) runs on the thread that called the routine (hook null: no
 * hook). kusim_reset drops it. */
void kusim_after_callback(void (*hook)(void *), void *context);

/* While on, a completed frame's record gets only Status, ImageSize and
 * FrameCount, as from a camera that reports nothing else: every other field
 * stays as the record was queued. kusim_reset turns it off. */
void kusim_sparse_reports(int on);

/* Records currently lent to the library (queued or being completed). */
uint64_t kusim_lent_records(void);
/* Frames queued on the camera and not yet taken. */
uint64_t kusim_queued_frames(uint64_t uniqueId);

/* Hold mode: while on, the camera's streaming thread takes no frame; they
 * stay queued until the test completes them. Returns 0 for an unknown camera. */
int kusim_hold(uint64_t uniqueId, int on);
/* Completes the camera's oldest queued frame with status (status 0 renders
 * the image first), on the calling thread, whatever the hold and
 * acquisition state. Returns 1, or 0 when nothing was queued. */
int kusim_complete_held(uint64_t uniqueId, uint32_t status);
/* The same, on a new thread of the simulator's, joined before returning. */
int kusim_complete_held_on_thread(uint64_t uniqueId, uint32_t status);

/* Frames as fast as possible (on) or at the camera's FrameRate (off). */
int kusim_free_run(uint64_t uniqueId, int on);
/* Starts (on) or stops acquisition as AcquisitionStart / AcquisitionStop do. */
int kusim_acquisition(uint64_t uniqueId, int on);
/* Sets the image geometry and pixel format directly, unchecked against the
 * camera's offer (the attributes do the checked version). 0 on a bad value. */
int kusim_capture_configure(uint64_t uniqueId, uint64_t width, uint64_t height, uint32_t format,
                            uint64_t regionX, uint64_t regionY);
/* The camera's next count streamed frames complete with status (not 0),
 * unrendered and counted as failed (as dropped for kuErrCancelled and
 * kuErrCameraGone). Returns 0 for an unknown camera. */
int kusim_fail_frames(uint64_t uniqueId, uint64_t count, uint32_t status);
/* The camera loses count frames before its next one: the frame counter
 * skips them and they count as dropped. Returns 0 for an unknown camera. */
int kusim_drop_frames(uint64_t uniqueId, uint64_t count);
/* Sets input line `line` (0 or 1) of the camera high or low, as a line
 * event of a scenario's timeline does. Returns 0 for an unknown camera or line. */
int kusim_line(uint64_t uniqueId, int line, int high);
/* The camera's frame statistics (null pointers are skipped). */
void kusim_capture_stats(uint64_t uniqueId, uint64_t *completed, uint64_t *dropped,
                         uint64_t *failed);

/* ---- demosaicking -------------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* KU_SIM_CONTROL_H */
