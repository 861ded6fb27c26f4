/* Drops a URI on a window the way a file manager does, as the source side of the XDND protocol
 * (version 5): own XdndSelection, XdndEnter with text/uri-list, XdndPosition, then XdndDrop
 * whatever the target answered (a hostile source would too), and hand over the URI list if the
 * target asks for it. Under a bare Xvfb there is no file manager to do it.
 *
 *   xdnd_drop WINDOW_ID ROOT_X ROOT_Y URI
 *
 * Prints one line: "aware=V accepted=A requested=R finished=F" where V is the target's XDND
 * version (0 when it takes no drops), A whether its last XdndStatus accepted the drop, R whether
 * it asked for the data and F whether it sent XdndFinished. Exit status 0 once the exchange is
 * over (refusals included), 1 on an X failure, 2 on bad arguments. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

static Display *display;
static Window source, target;
static Atom xdnd_aware, xdnd_selection, xdnd_enter, xdnd_position, xdnd_status, xdnd_drop,
    xdnd_finished, xdnd_leave, action_copy, uri_list;

static void send_message(Atom type, long l1, long l2, long l3, long l4) {
  XEvent event = {0};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)source;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

/* The server's time, from a property change on our own window (XDND wants real timestamps). */
static Time server_time(void) {
  XEvent event;
  XChangeProperty(display, source, XA_WM_NAME, XA_STRING, 8, PropModeAppend, NULL, 0);
  XWindowEvent(display, source, PropertyChangeMask, &event);
  return event.xproperty.time;
}

/* Waits up to `ms` for the next event; returns 0 on timeout. */
static int next_event(XEvent *event, int ms) {
  int fd = ConnectionNumber(display);
  while (!XPending(display)) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    if (select(fd + 1, &set, NULL, NULL, &tv) <= 0) return 0;
  }
  XNextEvent(display, event);
  return 1;
}

static char data[4096];
static int accepted, requested, finished, status_seen;

/* Handles events for up to `ms` per wait, answering data requests, until *done is set. */
static void pump(int ms, const int *done) {
  XEvent event;
  while (!*done && next_event(&event, ms)) {
    if (event.type == SelectionRequest) {
      XSelectionRequestEvent *request = &event.xselectionrequest;
      XEvent reply = {0};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = request->requestor;
      reply.xselection.selection = request->selection;
      reply.xselection.target = request->target;
      reply.xselection.time = request->time;
      reply.xselection.property = None;
      if (request->target == uri_list && request->property != None) {
        XChangeProperty(display, request->requestor, request->property, uri_list, 8,
                        PropModeReplace, (const unsigned char *)data, (int)strlen(data));
        reply.xselection.property = request->property;
        requested = 1;
      }
      XSendEvent(display, request->requestor, False, NoEventMask, &reply);
      XFlush(display);
    } else if (event.type == ClientMessage && event.xclient.message_type == xdnd_status) {
      accepted = (int)(event.xclient.data.l[1] & 1);
      status_seen = 1;
    } else if (event.type == ClientMessage && event.xclient.message_type == xdnd_finished) {
      finished = 1;
    }
  }
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: xdnd_drop WINDOW_ID ROOT_X ROOT_Y URI\n");
    return 2;
  }
  display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "xdnd_drop: cannot open display\n");
    return 1;
  }
  target = (Window)strtoul(argv[1], NULL, 0);
  const long x = strtol(argv[2], NULL, 10), y = strtol(argv[3], NULL, 10);
  const char *uri = argv[4];
  snprintf(data, sizeof data, "%s\r\n", uri);

#define ATOM(var, name) var = XInternAtom(display, name, False)
  ATOM(xdnd_aware, "XdndAware");
  ATOM(xdnd_selection, "XdndSelection");
  ATOM(xdnd_enter, "XdndEnter");
  ATOM(xdnd_position, "XdndPosition");
  ATOM(xdnd_status, "XdndStatus");
  ATOM(xdnd_drop, "XdndDrop");
  ATOM(xdnd_finished, "XdndFinished");
  ATOM(xdnd_leave, "XdndLeave");
  ATOM(action_copy, "XdndActionCopy");
  ATOM(uri_list, "text/uri-list");
#undef ATOM

  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *value = NULL;
  long version = 0;
  if (XGetWindowProperty(display, target, xdnd_aware, 0, 1, False, XA_ATOM, &type, &format, &count,
                         &after, &value) == Success &&
      value && count == 1) {
    version = (long)*(Atom *)value;
  }
  if (value) XFree(value);
  if (version < 2) {
    printf("aware=0 accepted=0 requested=0 finished=0\n");
    XCloseDisplay(display);
    return 0;
  }
  if (version > 5) version = 5;

  source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, source, PropertyChangeMask);
  const Time start = server_time();
  XSetSelectionOwner(display, xdnd_selection, source, start);

  send_message(xdnd_enter, version << 24, (long)uri_list, None, None);
  /* A few positions, as a moving pointer sends them; each is answered by one XdndStatus. The
   * target may ask for the data while the pointer is still moving, so requests are served
   * throughout. */
  for (int i = 0; i < 3; ++i) {
    send_message(xdnd_position, 0, ((x + i) << 16) | (y & 0xffff), (long)server_time(),
                 (long)action_copy);
    status_seen = 0;
    pump(2000, &status_seen);
  }
  send_message(xdnd_drop, 0, (long)server_time(), 0, 0);
  pump(5000, &finished);
  if (!finished) send_message(xdnd_leave, 0, 0, 0, 0);
  printf("aware=%ld accepted=%d requested=%d finished=%d\n", version, accepted, requested,
         finished);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
