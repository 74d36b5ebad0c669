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

/* Back to the state of a fresh load: library stopped, default inventory,
 * no handles, no registrations, no faults, empty call log, logging on. */
void kusim_reset(void);

/* The next call of the named library function (e.g. "KuCameraOpen") returns
 * code instead of doing its work; for the count calls the code is returned
 * as the count. Several faults for one function are used in order. */
void kusim_fail_next(const char *function, uint32_t code);
/* Drops every pending fault. */
void kusim_clear_faults(void);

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

/* ---- cameras, IP configuration, plugging -------------------------------- */

/* ---- attributes --------------------------------------------------------- */

/* ---- capture ------------------------------------------------------------- */

/* ---- demosaicking -------------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* KU_SIM_CONTROL_H */
