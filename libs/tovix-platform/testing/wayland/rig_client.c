// The hands and eyes of the Wayland test rig, one client of the compositor: a virtual pointer (wlroots'
// virtual-pointer protocol) that moves like a real mouse, and a window under everything else that reports where
// the compositor's own cursor is whenever it is over that window. Commands on standard input, one per line, each
// answered with one line once the compositor has handled it:
//   move DX DY        relative motion, as a mouse gives     -> "ok"
//   jump X Y          absolute motion, as a tablet gives    -> "ok"
//   click             the left button pressed and let go    -> "ok"
//   where             where the cursor is                   -> "at X Y" (over this window), or "away" (over another)
// Before the first command it prints "ready" once its window is on screen and the pointer exists.

#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

// The virtual-pointer protocol (zwlr_virtual_pointer_manager_v1 version 1), its two interfaces as the wire says.
extern const struct wl_interface zwlr_virtual_pointer_v1_interface;
// One entry per argument of "?on": the seat, which may be null, then the new object. The pointer's
// interface is declared ahead of its definition because this table already needs its address.
static const struct wl_interface* create_types[] = {&wl_seat_interface, &zwlr_virtual_pointer_v1_interface};
// A request's place in this table is its opcode on the wire, so create_virtual_pointer is the 0
// that main marshals.
static const struct wl_message manager_requests[] = {
    {"create_virtual_pointer", "?on", create_types},
    {"destroy", "", NULL},
};
static const struct wl_interface zwlr_virtual_pointer_manager_v1_interface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, manager_requests, 0, NULL};
// Stands for the argument types of each pointer request. None of them carries an object, so the
// entries stay NULL, and five are enough for the longest signature, "uuuuu".
static const struct wl_interface* no_types[] = {NULL, NULL, NULL, NULL, NULL};
// The order is the protocol's, since the index is the opcode: kFrame = 4 picks the fifth entry. In
// the signatures u is an unsigned integer, i a signed one and f a 24.8 fixed-point number.
static const struct wl_message pointer_requests[] = {
    {"motion", "uff", no_types},      {"motion_absolute", "uuuuu", no_types}, {"button", "uuu", no_types},
    {"axis", "uuf", no_types},        {"frame", "", no_types},                {"axis_source", "u", no_types},
    {"axis_stop", "uu", no_types},    {"axis_discrete", "uufi", no_types},    {"destroy", "", no_types},
};
// Version 1, nine requests, no events; the nine has to match the length of pointer_requests.
const struct wl_interface zwlr_virtual_pointer_v1_interface = {"zwlr_virtual_pointer_v1", 1, 9, pointer_requests, 0,
                                                               NULL};
enum { kMotion = 0, kMotionAbsolute = 1, kButton = 2, kFrame = 4 };
// BTN_LEFT of linux/input-event-codes.h.
enum { kLeftButton = 0x110 };

static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct wl_seat* seat;
static struct xdg_wm_base* wm_base;
static struct wl_proxy* manager;
static struct wl_surface* surface;
// Width and height stay 0 until a configure event names a size or main falls back to its own; they
// then also serve as the extent of "jump".
static int configured, width, height, shown;
// Written by the pointer handlers while events are dispatched and read by "where". The position is
// relative to this window's surface and means something only while `over` is 1.
static int over, at_x, at_y;
// A made-up clock for the event timestamps: it advances 8 ms per command line and once more inside
// a click, so times rise whatever the real pace of the commands.
static uint32_t clock_ms;

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
  (void)data;
  (void)version;
  // Globals are matched by interface name, as their numeric names differ between compositors. With
  // several seats the first one announced is kept, so the virtual pointer and the watching pointer
  // share a seat.
  if (strcmp(interface, wl_compositor_interface.name) == 0)
    compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
  else if (strcmp(interface, wl_shm_interface.name) == 0)
    shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
  else if (strcmp(interface, wl_seat_interface.name) == 0 && !seat)
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 5);
  else if (strcmp(interface, xdg_wm_base_interface.name) == 0)
    wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
  else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}
static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static void on_ping(void* data, struct xdg_wm_base* base, uint32_t serial) {
  (void)data;
  xdg_wm_base_pong(base, serial);
}
static const struct xdg_wm_base_listener wm_base_listener = {on_ping};

static void on_toplevel_configure(void* data, struct xdg_toplevel* toplevel, int32_t w, int32_t h,
                                  struct wl_array* states) {
  (void)data, (void)toplevel, (void)states;
  // A size of 0 means the compositor leaves the choice to the client; the value from before is
  // then kept.
  if (w > 0) width = w;
  if (h > 0) height = h;
}
static void on_toplevel_close(void* data, struct xdg_toplevel* toplevel) { (void)data, (void)toplevel; }
static void on_toplevel_bounds(void* data, struct xdg_toplevel* toplevel, int32_t w, int32_t h) {
  (void)data, (void)toplevel, (void)w, (void)h;
}
static void on_toplevel_capabilities(void* data, struct xdg_toplevel* toplevel, struct wl_array* capabilities) {
  (void)data, (void)toplevel, (void)capabilities;
}
static const struct xdg_toplevel_listener toplevel_listener = {on_toplevel_configure, on_toplevel_close,
                                                               on_toplevel_bounds, on_toplevel_capabilities};

static void on_surface_configure(void* data, struct xdg_surface* xdg_surface, uint32_t serial) {
  (void)data;
  // The acknowledgement has to precede the commit that carries the first buffer. The toplevel's
  // size event comes before this one, so width and height are settled once `configured` is set.
  xdg_surface_ack_configure(xdg_surface, serial);
  configured = 1;
}
static const struct xdg_surface_listener xdg_surface_listener = {on_surface_configure};

// A grey buffer of the configured size.
static void show(void) {
  // Four bytes per pixel with no padding: 1600 by 1000 gives a stride of 6400 and a size of
  // 6400000 bytes.
  const int stride = width * 4, size = stride * height;
  int fd = memfd_create("rig-buffer", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) != 0) exit(3);
  // The mapping must be shared, or the bytes written here would not reach the compositor, which
  // maps the same descriptor.
  void* pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) exit(3);
  memset(pixels, 0x40, size);
  struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
  struct wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive, and libwayland duplicated the descriptor when it
  // queued the request, so both can go before anything is flushed.
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_surface_attach(surface, buffer, 0, 0);
  wl_surface_damage(surface, 0, 0, width, height);
  // Attach and damage are only pending state; this commit applies them together and puts the
  // window on screen.
  wl_surface_commit(surface);
  shown = 1;
}

static void on_enter(void* data, struct wl_pointer* p, uint32_t serial, struct wl_surface* s, wl_fixed_t x,
                     wl_fixed_t y) {
  (void)data, (void)p, (void)serial, (void)s;
  over = 1;
  // The entry position counts as well, since no motion event need follow it. The conversion drops
  // the fraction: 12.75 becomes 12.
  at_x = wl_fixed_to_int(x);
  at_y = wl_fixed_to_int(y);
}
static void on_leave(void* data, struct wl_pointer* p, uint32_t serial, struct wl_surface* s) {
  (void)data, (void)p, (void)serial, (void)s;
  over = 0;
}
static void on_motion(void* data, struct wl_pointer* p, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
  (void)data, (void)p, (void)time;
  at_x = wl_fixed_to_int(x);
  at_y = wl_fixed_to_int(y);
}
static void on_button(void* data, struct wl_pointer* p, uint32_t serial, uint32_t time, uint32_t button,
                      uint32_t state) {
  (void)data, (void)p, (void)serial, (void)time, (void)button, (void)state;
}
static void on_axis(void* data, struct wl_pointer* p, uint32_t time, uint32_t axis, wl_fixed_t value) {
  (void)data, (void)p, (void)time, (void)axis, (void)value;
}
static void on_frame(void* data, struct wl_pointer* p) { (void)data, (void)p; }
static void on_axis_source(void* data, struct wl_pointer* p, uint32_t source) { (void)data, (void)p, (void)source; }
static void on_axis_stop(void* data, struct wl_pointer* p, uint32_t time, uint32_t axis) {
  (void)data, (void)p, (void)time, (void)axis;
}
static void on_axis_discrete(void* data, struct wl_pointer* p, uint32_t axis, int32_t discrete) {
  (void)data, (void)p, (void)axis, (void)discrete;
}
static void on_axis_value120(void* data, struct wl_pointer* p, uint32_t axis, int32_t value) {
  (void)data, (void)p, (void)axis, (void)value;
}
// libwayland calls these by event opcode, so the order must be the protocol's. An event that
// arrives for a NULL entry aborts the client, which is why the ignored events have empty handlers.
static const struct wl_pointer_listener pointer_listener = {
    on_enter, on_leave, on_motion, on_button, on_axis, on_frame, on_axis_source, on_axis_stop, on_axis_discrete,
    on_axis_value120};

static struct wl_pointer* pointer;
static void on_capabilities(void* data, struct wl_seat* s, uint32_t caps) {
  (void)data;
  // The seat repeats this event when its devices change, so the check on `pointer` keeps a second
  // one from being made.
  if ((caps & WL_SEAT_CAPABILITY_POINTER) && !pointer) {
    pointer = wl_seat_get_pointer(s);
    wl_pointer_add_listener(pointer, &pointer_listener, NULL);
  }
}
static void on_seat_name(void* data, struct wl_seat* s, const char* name) { (void)data, (void)s, (void)name; }
static const struct wl_seat_listener seat_listener = {on_capabilities, on_seat_name};

int main(void) {
  // Into a pipe, stdout would be fully buffered, and whoever waits for an answer before sending
  // the next command would wait forever.
  setvbuf(stdout, NULL, _IOLBF, 0);
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "rig client: no Wayland display\n");
    return 2;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  // The registry announces its globals before it answers the round trip, so the check below sees
  // all that on_global bound.
  wl_display_roundtrip(display);
  if (!compositor || !shm || !seat || !wm_base || !manager) {
    fprintf(stderr, "rig client: the compositor lacks a global this client needs\n");
    return 2;
  }
  xdg_wm_base_add_listener(wm_base, &wm_base_listener, NULL);
  wl_seat_add_listener(seat, &seat_listener, NULL);
  // The trailing NULL holds the place of the new object's id, which libwayland fills in.
  struct wl_proxy* virtual_pointer = wl_proxy_marshal_constructor(manager, 0, &zwlr_virtual_pointer_v1_interface,
                                                                 seat, NULL);
  surface = wl_compositor_create_surface(compositor);
  struct xdg_surface* xdg_surface = xdg_wm_base_get_xdg_surface(wm_base, surface);
  xdg_surface_add_listener(xdg_surface, &xdg_surface_listener, NULL);
  struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdg_surface);
  xdg_toplevel_add_listener(toplevel, &toplevel_listener, NULL);
  xdg_toplevel_set_app_id(toplevel, "tovix-rig-watch");
  // A first commit without a buffer asks for the initial configure; xdg-shell forbids attaching a
  // buffer before that.
  wl_surface_commit(surface);
  while (!shown) {
    if (wl_display_dispatch(display) < 0) return 2;
    if (configured && !shown) {
      // If either side is missing both are replaced: 1280 by 0 becomes 1600 by 1000.
      if (width <= 0 || height <= 0) width = 1600, height = 1000;
      show();
    }
  }
  // The first trip makes sure the buffer's commit was handled, the second collects events that
  // followed, such as the cursor entering the new window.
  wl_display_roundtrip(display);
  wl_display_roundtrip(display);
  printf("ready %d %d\n", width, height);

  char line[128];
  while (fgets(line, sizeof line, stdin)) {
    int a = 0, b = 0;
    clock_ms += 8;
    // Both numbers are required: "move 5" matches nothing here and ends at "what?".
    if (sscanf(line, "move %d %d", &a, &b) == 2) {
      // Fixed-point values count in 1/256, so "move 10 -3" sends 2560 and -768.
      wl_proxy_marshal(virtual_pointer, kMotion, clock_ms, wl_fixed_from_int(a), wl_fixed_from_int(b));
      wl_proxy_marshal(virtual_pointer, kFrame);
    } else if (sscanf(line, "jump %d %d", &a, &b) == 2) {
      // The position is sent with its extent, so it is a share of it: "jump 800 500" with 1600 by
      // 1000 means the middle.
      wl_proxy_marshal(virtual_pointer, kMotionAbsolute, clock_ms, (uint32_t)a, (uint32_t)b, (uint32_t)width,
                       (uint32_t)height);
      wl_proxy_marshal(virtual_pointer, kFrame);
    } else if (strncmp(line, "click", 5) == 0) {
      // Two passes, pressed (1) then let go (0), each closed by its own frame; as the first
      // command, a click is stamped 8 and 16.
      for (uint32_t state = 1;; state = 0) {
        wl_proxy_marshal(virtual_pointer, kButton, clock_ms, (uint32_t)kLeftButton, state);
        wl_proxy_marshal(virtual_pointer, kFrame);
        if (state == 0) break;
        clock_ms += 8;
      }
    } else if (strncmp(line, "where", 5) != 0) {
      // Nothing was sent to the compositor, so the line is answered without a round trip.
      printf("what?\n");
      continue;
    }
    // Twice: the compositor handles the motion, then tells every client (this one's window too) what followed.
    if (wl_display_roundtrip(display) < 0 || wl_display_roundtrip(display) < 0) return 2;
    // "where" sends no request of its own; the round trips above dispatched the waiting enter,
    // leave and motion events, so the state read here is current.
    if (strncmp(line, "where", 5) == 0) {
      if (over)
        printf("at %d %d\n", at_x, at_y);
      else
        printf("away\n");
    } else {
      printf("ok\n");
    }
  }
  return 0;
}
