// Holds the left button and sends COUNT relative moves at RATE per second through XTEST, around
// a circle of radius RADIUS px so the trace keeps drawing new segments; then releases the button.
// A turn takes PER_TURN moves (default RATE: one turn a second), so that runs at different rates
// can move the same distance per move.
//   xsend_drag COUNT RATE RADIUS [PER_TURN]
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char **argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: xsend_drag COUNT RATE RADIUS [PER_TURN]\n");
    return 2;
  }
  const long count = atol(argv[1]), rate = atol(argv[2]);
  const double radius = atof(argv[3]);
  const long per_turn = argc == 5 ? atol(argv[4]) : rate;
  if (count <= 0 || rate <= 0 || radius <= 0 || per_turn <= 0) return 2;
  Display *d = XOpenDisplay(NULL);
  int ev, er, major, minor;
  if (!d || !XTestQueryExtension(d, &ev, &er, &major, &minor)) {
    fprintf(stderr, "xsend_drag: no display with XTEST\n");
    return 1;
  }
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XFlush(d);
  // The integer moves follow the exact circle, so rounding never drifts.
  const double step = 2 * M_PI / per_turn;
  long sent_x = 0, sent_y = 0;
  const long period_ns = 1000000000L / rate;
  struct timespec start, next, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  next = start;
  for (long i = 1; i <= count; ++i) {
    const long x = lround(radius * (cos(step * i) - 1)), y = lround(radius * sin(step * i));
    XTestFakeRelativeMotionEvent(d, (int)(x - sent_x), (int)(y - sent_y), CurrentTime);
    XFlush(d);
    sent_x = x;
    sent_y = y;
    next.tv_nsec += period_ns;
    while (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      next.tv_sec += 1;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
  }
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double seconds = (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  printf("sent %ld moves in %.3f s: %.1f per second\n", count, seconds, count / seconds);
  XCloseDisplay(d);
  return 0;
}
