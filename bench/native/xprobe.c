/* xprobe: starts a program and watches it from the X server's side, so that the program itself
 * needs no measuring code.
 *
 *   xprobe CLASS TITLE PX PY -- COMMAND [ARG...]
 *
 * Prints, one fact per line on standard output (times are wall-clock milliseconds since the
 * epoch, so they compare with a page's performance.timeOrigin):
 *   pid PID
 *   exec MS                  just before the fork that runs COMMAND
 *   mapped MS WINDOW         the MapNotify of the first window whose WM_CLASS class is CLASS
 *                            and whose title is TITLE
 *   pixel MS RRGGBB          from the map until the first command, each time the screen's
 *                            pixel at (PX, PY) in the window changes colour: when the page's
 *                            drawing really reaches the screen
 * Then it reads commands from standard input, one per line, and answers each with one line:
 *   geometry                 -> "geometry X Y WIDTH HEIGHT" (the window on the root, in pixels)
 *   tick X Y R TX TY TIMEOUT_MS
 *                            points at (X, Y) in the window, waits until nothing is drawn for a
 *                            while, clicks, and measures until the ring of pixels R - 0.5 to
 *                            R + 0.5 around (X, Y) has the colour that the same ring around
 *                            (TX, TY) had before the click: "tick MS", "tick timeout", or
 *                            "tick error: ..." when both already look alike. The clicked circle
 *                            must come to look like one already in the target state, so no other
 *                            drawing (hover, a late repaint) can pass for the click's effect; a
 *                            ring, so that the see-through inside of a circle does not count.
 *   quiet MS                 waits until nothing is drawn for MS: "quiet MS_WAITED"
 *   pointer X Y              moves the pointer to (X, Y) on the root: "pointer"
 * The clicks are XTest events, and "drawn" means XDamage reported a change inside the window,
 * so a figure covers the whole path: X server, toolkit, page, paint, back to the X server.
 * COMMAND's own standard output passes through unchanged. */

#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <errno.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* What counts as "nothing is drawn": no damage for this long. */
#define SETTLE_MS 250

static Display *dpy;
static int damage_event_base;
static Window target;
static Damage damage;

static double wall_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int x_error(Display *d, XErrorEvent *e) {
  /* Windows vanish between an event and the question about them; that is not a failure. */
  (void)d;
  (void)e;
  return 0;
}

static int window_matches(Window w, const char *class_name, const char *title) {
  XClassHint hint = {0};
  int match = 0;
  if (XGetClassHint(dpy, w, &hint)) {
    match = hint.res_class != NULL && strcmp(hint.res_class, class_name) == 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  if (!match) return 0;
  char *name = NULL;
  XTextProperty text;
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = NULL;
  if (XGetWindowProperty(dpy, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != NULL) {
    match = strcmp((char *)data, title) == 0;
    XFree(data);
    return match;
  }
  if (XGetWMName(dpy, w, &text) && text.value != NULL) {
    name = (char *)text.value;
    match = strcmp(name, title) == 0;
    XFree(text.value);
    return match;
  }
  return 0;
}

static void watch_window(Window w) { XSelectInput(dpy, w, StructureNotifyMask | PropertyChangeMask); }

/* Waits for the next X event, at most until deadline (wall ms); returns 0 on timeout. */
static int next_event(XEvent *event, double deadline) {
  for (;;) {
    if (XPending(dpy) > 0) {
      XNextEvent(dpy, event);
      return 1;
    }
    double left = deadline - wall_ms();
    if (left <= 0) return 0;
    struct pollfd fd = {ConnectionNumber(dpy), POLLIN, 0};
    int ms = left > 1e6 ? 1000000 : (int)left + 1;
    if (poll(&fd, 1, ms) < 0 && errno != EINTR) return 0;
  }
}

static int is_damage(const XEvent *event) { return event->type == damage_event_base + XDamageNotify; }

/* Returns how long it waited until no damage came for settle_ms (at most limit_ms). */
static double wait_quiet(double settle_ms, double limit_ms) {
  double start = wall_ms(), last = start;
  XEvent event;
  while (wall_ms() - start < limit_ms) {
    if (!next_event(&event, last + settle_ms)) return wall_ms() - start;
    if (is_damage(&event)) last = wall_ms();
  }
  return wall_ms() - start;
}

static void root_position(int x, int y, int *rx, int *ry) {
  Window child;
  XTranslateCoordinates(dpy, target, DefaultRootWindow(dpy), x, y, rx, ry, &child);
}

/* The mean colour of the ring of pixels R - 0.5 to R + 0.5 away from (x, y) in the window: the
 * border of a circle of radius R + 1 drawn 2 px thick, whatever lies behind its inside. */
typedef struct {
  double r, g, b;
  int ok;
} Colour;

static double channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = __builtin_ctzl(mask);
  return (double)((pixel & mask) >> shift) * 255.0 / (double)(mask >> shift);
}

static Colour ring_colour(int x, int y, int r) {
  Colour c = {0, 0, 0, 0};
  int half = r + 1, rx, ry;
  /* Read from the screen: the web view may draw into a child window of another depth, whose
   * pixels a read of the top-level window does not return. */
  root_position(x, y, &rx, &ry);
  XImage *image = XGetImage(dpy, DefaultRootWindow(dpy), rx - half, ry - half, 2 * half + 1, 2 * half + 1,
                            AllPlanes, ZPixmap);
  if (image == NULL) return c;
  double inner = (r - 0.5) * (r - 0.5), outer = (r + 0.5) * (r + 0.5);
  int n = 0;
  for (int py = 0; py < image->height; ++py)
    for (int px = 0; px < image->width; ++px) {
      double d = (double)(px - half) * (px - half) + (double)(py - half) * (py - half);
      if (d < inner || d > outer) continue;
      unsigned long pixel = XGetPixel(image, px, py);
      c.r += channel(pixel, image->red_mask);
      c.g += channel(pixel, image->green_mask);
      c.b += channel(pixel, image->blue_mask);
      ++n;
    }
  XDestroyImage(image);
  if (n > 0) {
    c.r /= n;
    c.g /= n;
    c.b /= n;
    c.ok = 1;
  }
  return c;
}

/* Within the difference that antialiasing makes between two circles at other sub-pixel offsets. */
static int alike(Colour a, Colour b) {
  const double tolerance = 12;
  return a.ok && b.ok && fabs(a.r - b.r) <= tolerance && fabs(a.g - b.g) <= tolerance &&
         fabs(a.b - b.b) <= tolerance;
}

static void command_tick(int x, int y, int r, int tx, int ty, double timeout_ms) {
  int rx, ry;
  root_position(x, y, &rx, &ry);
  XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
  XSync(dpy, False);
  wait_quiet(SETTLE_MS, 5000);
  /* The circle that already looks the way the clicked one must end up looking. */
  Colour wanted = ring_colour(tx, ty, r), now = ring_colour(x, y, r);
  if (!wanted.ok || alike(wanted, now)) {
    printf("tick error: the two circles already look alike (%.0f,%.0f,%.0f at %d,%d and %.0f,%.0f,%.0f at %d,%d)\n",
           now.r, now.g, now.b, x, y, wanted.r, wanted.g, wanted.b, tx, ty);
    fflush(stdout);
    return;
  }
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XSync(dpy, False);
  double start = wall_ms();
  XEvent event;
  int done = 0;
  while (!done && next_event(&event, start + timeout_ms)) {
    if (is_damage(&event) && alike(wanted, ring_colour(x, y, r))) {
      printf("tick %.3f\n", wall_ms() - start);
      done = 1;
    }
  }
  if (!done) printf("tick timeout\n");
  fflush(stdout);
  wait_quiet(SETTLE_MS, 5000);
}

static unsigned long screen_rgb(int x, int y) {
  int rx, ry;
  root_position(x, y, &rx, &ry);
  XImage *image = XGetImage(dpy, DefaultRootWindow(dpy), rx, ry, 1, 1, AllPlanes, ZPixmap);
  if (image == NULL) return 0;
  unsigned long pixel = XGetPixel(image, 0, 0);
  unsigned long rgb = ((unsigned long)channel(pixel, image->red_mask) << 16) |
                      ((unsigned long)channel(pixel, image->green_mask) << 8) |
                      (unsigned long)channel(pixel, image->blue_mask);
  XDestroyImage(image);
  return rgb;
}

/* Reports the colour changes of one pixel while drawing comes in, until a command arrives. */
static void watch_pixel(int x, int y) {
  unsigned long last = screen_rgb(x, y);
  printf("pixel %.3f %06lx\n", wall_ms(), last);
  fflush(stdout);
  for (;;) {
    XEvent event;
    while (XPending(dpy) > 0) {
      XNextEvent(dpy, &event);
      if (!is_damage(&event)) continue;
      unsigned long now = screen_rgb(x, y);
      if (now == last) continue;
      last = now;
      printf("pixel %.3f %06lx\n", wall_ms(), now);
      fflush(stdout);
    }
    struct pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
  }
}

static void serve_commands(void) {
  char line[256];
  while (fgets(line, sizeof line, stdin) != NULL) {
    int x, y, r, tx, ty;
    double ms;
    if (sscanf(line, "tick %d %d %d %d %d %lf", &x, &y, &r, &tx, &ty, &ms) == 6) {
      command_tick(x, y, r, tx, ty, ms);
    } else if (sscanf(line, "quiet %lf", &ms) == 1) {
      printf("quiet %.3f\n", wait_quiet(ms, 60000));
    } else if (sscanf(line, "pointer %d %d", &x, &y) == 2) {
      XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
      XSync(dpy, False);
      printf("pointer\n");
    } else if (strncmp(line, "geometry", 8) == 0) {
      XWindowAttributes attributes;
      int rx = 0, ry = 0;
      XGetWindowAttributes(dpy, target, &attributes);
      root_position(0, 0, &rx, &ry);
      printf("geometry %d %d %d %d\n", rx, ry, attributes.width, attributes.height);
    } else {
      printf("error unknown command\n");
    }
    fflush(stdout);
  }
}

int main(int argc, char **argv) {
  if (argc < 7 || strcmp(argv[5], "--") != 0) {
    fprintf(stderr, "usage: %s CLASS TITLE PX PY -- COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  const char *class_name = argv[1], *title = argv[2];
  const int pixel_x = atoi(argv[3]), pixel_y = atoi(argv[4]);
  dpy = XOpenDisplay(NULL);
  if (dpy == NULL) {
    fprintf(stderr, "xprobe: cannot open the display\n");
    return 1;
  }
  int error_base, major, minor;
  if (!XDamageQueryExtension(dpy, &damage_event_base, &error_base) ||
      !XTestQueryExtension(dpy, &error_base, &error_base, &major, &minor)) {
    fprintf(stderr, "xprobe: the X server lacks DAMAGE or XTEST\n");
    return 1;
  }
  XSetErrorHandler(x_error);
  Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);

  fflush(stdout);
  double exec_ms = wall_ms();
  pid_t child = fork();
  if (child < 0) {
    perror("xprobe: fork");
    return 1;
  }
  if (child == 0) {
    close(ConnectionNumber(dpy));
    execvp(argv[6], argv + 6);
    perror("xprobe: exec");
    _exit(127);
  }
  printf("pid %d\nexec %.3f\n", (int)child, exec_ms);
  fflush(stdout);

  /* A top-level window is created as a child of the root; the window manager may reparent it
   * before mapping, so each new window is watched itself rather than through the root. */
  XEvent event;
  for (;;) {
    if (!next_event(&event, wall_ms() + 60000)) {
      fprintf(stderr, "xprobe: no matching window was mapped within 60 s\n");
      return 1;
    }
    if (event.type == CreateNotify) {
      watch_window(event.xcreatewindow.window);
      XWindowAttributes attributes;
      /* Mapped before the watch took effect: seen now rather than never. */
      if (XGetWindowAttributes(dpy, event.xcreatewindow.window, &attributes) &&
          attributes.map_state != IsUnmapped && window_matches(event.xcreatewindow.window, class_name, title)) {
        target = event.xcreatewindow.window;
        break;
      }
    } else if (event.type == MapNotify && window_matches(event.xmap.window, class_name, title)) {
      target = event.xmap.window;
      break;
    }
  }
  printf("mapped %.3f 0x%lx\n", wall_ms(), (unsigned long)target);
  fflush(stdout);
  damage = XDamageCreate(dpy, target, XDamageReportRawRectangles);
  XSelectInput(dpy, root, NoEventMask);
  XSync(dpy, False);
  watch_pixel(pixel_x, pixel_y);
  serve_commands();
  return 0;
}
