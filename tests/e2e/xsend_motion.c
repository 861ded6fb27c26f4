// Sends relative pointer moves through XTEST at a steady rate: COUNT moves, RATE per second,
// alternating one pixel right and one pixel left so the pointer stays where it was put.
// Each move is flushed on its own and timed against absolute deadlines, so a late wake-up does
// not stretch the run. Prints the achieved rate.
//   xsend_motion COUNT RATE
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: xsend_motion COUNT RATE\n");
    return 2;
  }
  const long count = atol(argv[1]);
  const long rate = atol(argv[2]);
  if (count <= 0 || rate <= 0) return 2;
  Display *d = XOpenDisplay(NULL);
  int ev, er, major, minor;
  if (!d || !XTestQueryExtension(d, &ev, &er, &major, &minor)) {
    fprintf(stderr, "xsend_motion: no display with XTEST\n");
    return 1;
  }
  const long period_ns = 1000000000L / rate;
  struct timespec start, next;
  clock_gettime(CLOCK_MONOTONIC, &start);
  next = start;
  for (long i = 0; i < count; ++i) {
    XTestFakeRelativeMotionEvent(d, (i & 1) ? -1 : 1, 0, CurrentTime);
    XFlush(d);
    next.tv_nsec += period_ns;
    while (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      next.tv_sec += 1;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
  }
  XSync(d, False);
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double seconds = (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  printf("sent %ld moves in %.3f s: %.1f per second\n", count, seconds, count / seconds);
  XCloseDisplay(d);
  return 0;
}
