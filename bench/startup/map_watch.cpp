/* Starts a program and reports, from outside it, when its first top-level window was mapped and
 * when that window first showed a picture that is not one flat colour (the page's first paint).
 *   map_watch PROGRAM [ARGS...]  ->  "mapped_ms=N painted_ms=N pid=N" on stdout, then the
 * program keeps running; map_watch exits and leaves it to the caller. Needs a display without a
 * window manager (top-level windows are then children of the root). */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int painted(Display* dpy, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return 0;
  XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return 0;
  unsigned long first = XGetPixel(img, 0, 0);
  int varied = 0;
  for (int y = 0; y < a.height && !varied; y += 3)
    for (int x = 0; x < a.width; x += 3)
      if (XGetPixel(img, x, y) != first) { varied = 1; break; }
  XDestroyImage(img);
  return varied;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) return 1;
  Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);
  const double t0 = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    // The program outlives this watcher: it must not hold the caller's pipes open.
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  Window mapped = 0;
  double mapped_ms = -1, painted_ms = -1;
  while (painted_ms < 0 && now_ms() - t0 < 60000) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == MapNotify && !mapped && !e.xmap.override_redirect) {
        mapped = e.xmap.window;
        mapped_ms = now_ms() - t0;
      }
    }
    if (mapped && painted(dpy, mapped)) painted_ms = now_ms() - t0;
    usleep(2000);
  }
  printf("mapped_ms=%.1f painted_ms=%.1f pid=%d\n", mapped_ms, painted_ms, (int)pid);
  return painted_ms < 0;
}
