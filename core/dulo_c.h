/* The plain-function interface: tracker, button and analog clients for
 * programs written in C (or any language that can call C).
 *
 * A program opens a device by name ("Tracker0@host" or "Tracker0@host:port")
 * with a callback, then calls the poll function of the handle regularly; the
 * callbacks run inside poll, on the calling thread, once for every report
 * that arrived. Handles are opaque. A handle is used by one thread at a time;
 * handles of devices on the same server share one network connection and so
 * must all be used from the same thread.
 *
 * Opening does not wait for the server: a handle opened while the server is
 * not (yet) reachable keeps trying to connect from inside poll, and its
 * callbacks start once reports flow.
 *
 * The header uses only C types and no C++ header, so that a C compiler
 * accepts it. */
#ifndef DULO_CORE_DULO_C_H
#define DULO_CORE_DULO_C_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dulo_c_tracker dulo_c_tracker;
typedef struct dulo_c_button dulo_c_button;
typedef struct dulo_c_analog dulo_c_analog;

/* A tracker pose: sensor number, position in metres (x, y, z), orientation
 * as a quaternion (x, y, z, w) and the report's time stamp (seconds and
 * microseconds since the epoch). The arrays are valid during the call only. */
typedef void (*dulo_c_tracker_callback)(void *userdata, int sensor, const double pos[3],
                                        const double quat[4], long time_sec, long time_usec);

/* A button change: button number (from 0) and its new state, 1 pressed or
 * 0 released. */
typedef void (*dulo_c_button_callback)(void *userdata, int button, int pressed, long time_sec,
                                       long time_usec);

/* An analog report: all channel_count (0 .. 128) channel values, valid
 * during the call only. */
typedef void (*dulo_c_analog_callback)(void *userdata, int channel_count, const double *values,
                                       long time_sec, long time_usec);

/* Open a client of the device `name` ("Device@host[:port]") whose reports
 * go to `callback(userdata, ...)`. Returns a handle, or NULL (with a message
 * on stderr) for a null name or callback, a name with no "@host", or a host
 * that cannot be resolved. */
dulo_c_tracker *dulo_c_open_tracker(const char *name, dulo_c_tracker_callback callback,
                                    void *userdata);
dulo_c_button *dulo_c_open_button(const char *name, dulo_c_button_callback callback,
                                  void *userdata);
dulo_c_analog *dulo_c_open_analog(const char *name, dulo_c_analog_callback callback,
                                  void *userdata);

/* One pass: services the handle's connection without waiting and calls the
 * callback for every report that arrived. Returns 0, or -1 for a NULL
 * handle or a connection that is broken for good. */
int dulo_c_poll_tracker(dulo_c_tracker *tracker);
int dulo_c_poll_button(dulo_c_button *button);
int dulo_c_poll_analog(dulo_c_analog *analog);

/* Close a handle and release its connection (NULL is ignored). A callback
 * may close any handle, its own included: no further callback of a closed
 * handle runs, and it is released when the poll in progress returns. A
 * handle must not be used after it was closed. */
void dulo_c_close_tracker(dulo_c_tracker *tracker);
void dulo_c_close_button(dulo_c_button *button);
void dulo_c_close_analog(dulo_c_analog *analog);

#ifdef __cplusplus
}
#endif

#endif
