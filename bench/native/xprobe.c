/* xprobe: starts a program and watches it from the X server's side, so that the program itself
 * needs no measuring code.
 *
 *   xprobe CLASS TITLE -- COMMAND [ARG...]
 *
 * Prints, one fact per line on standard output (times are wall-clock milliseconds since the
 * epoch, so they compare with a page's performance.timeOrigin):
 *   pid PID
 *   exec MS                  just before the fork that runs COMMAND
 *   mapped MS WINDOW         the MapNotify of the first window whose WM_CLASS class is CLASS
 *                            and whose title is TITLE
 * Then it reads commands from standard input, one per line, and answers each with one line:
 *   geometry                 -> "geometry X Y WIDTH HEIGHT" (the window on the root, in pixels)
 *   tick X Y R TIMEOUT_MS    points at (X, Y) in the window, waits until nothing is drawn for a
 *                            while, clicks, and measures until the ring of pixels at distance
 *                            R - 0.5 to R + 0.5 around (X, Y) differs from before the click:
 *                            "tick MS" or "tick timeout". A ring, so that a circle's border can
 *                            be watched without its see-through inside, where hover effects on
 *                            what lies behind would count as a change.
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

static XImage *grab(int x, int y, int r) {
  int half = r + 1;
  return XGetImage(dpy, target, x - half, y - half, 2 * half + 1, 2 * half + 1, AllPlanes, ZPixmap);
}

static int rings_differ(XImage *a, XImage *b, int r) {
  if (a == NULL || b == NULL) return a != b;
  int half = r + 1;
  double inner = (r - 0.5) * (r - 0.5), outer = (r + 0.5) * (r + 0.5);
  for (int y = 0; y < a->height; ++y)
    for (int x = 0; x < a->width; ++x) {
      double d = (double)(x - half) * (x - half) + (double)(y - half) * (y - half);
      if (d >= inner && d <= outer && XGetPixel(a, x, y) != XGetPixel(b, x, y)) return 1;
    }
  return 0;
}

static void root_position(int x, int y, int *rx, int *ry) {
  Window child;
  XTranslateCoordinates(dpy, target, DefaultRootWindow(dpy), x, y, rx, ry, &child);
}

static void command_tick(int x, int y, int r, double timeout_ms) {
  int rx, ry;
  root_position(x, y, &rx, &ry);
  XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
  XSync(dpy, False);
  /* Hover styles settle before the picture that the click must change is taken. */
  wait_quiet(SETTLE_MS, 5000);
  XImage *before = grab(x, y, r);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XSync(dpy, False);
  double start = wall_ms();
  XEvent event;
  int done = 0;
  while (!done && next_event(&event, start + timeout_ms)) {
    if (!is_damage(&event)) continue;
    XImage *now = grab(x, y, r);
    if (rings_differ(before, now, r)) {
      printf("tick %.3f\n", wall_ms() - start);
      done = 1;
    }
    if (now) XDestroyImage(now);
  }
  if (!done) printf("tick timeout\n");
  fflush(stdout);
  if (before) XDestroyImage(before);
  wait_quiet(SETTLE_MS, 5000);
}

static void serve_commands(void) {
  char line[256];
  while (fgets(line, sizeof line, stdin) != NULL) {
    int x, y, r;
    double ms;
    if (sscanf(line, "tick %d %d %d %lf", &x, &y, &r, &ms) == 4) {
      command_tick(x, y, r, ms);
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
  if (argc < 5 || strcmp(argv[3], "--") != 0) {
    fprintf(stderr, "usage: %s CLASS TITLE -- COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  const char *class_name = argv[1], *title = argv[2];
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
    execvp(argv[4], argv + 4);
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
  serve_commands();
  return 0;
}
