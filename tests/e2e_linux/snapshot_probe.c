// Test-only observation of the running program, loaded with LD_PRELOAD; the program itself is
// the unchanged product binary.
//
// The GTK shell answers every command by wrapping its JSON result in an envelope string and
// handing it to the page through jsc_value_new_string. This wrapper sees those strings on their
// way: for every successful get_capture_snapshot answer it adds the snapshot's points to a
// running total and writes, by rename so readers never see half a file, to $QVN_PROBE_DIR:
//   snapshot.json  the newest snapshot, exactly as the page receives it;
//   totals         "snapshots N points N observed_rate N max_observed_rate N".
// It also appends one line per snapshot to $QVN_PROBE_DIR/rates: "WALL_MS OBSERVED_RATE POINTS",
// with the wall-clock time in milliseconds (comparable with `date +%s%3N`).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

typedef void *(*NewString)(void *context, const char *string);

static const char kSnapshotPrefix[] = "{\"ok\":true,\"value\":{\"points\":[";

static unsigned long long g_snapshots, g_points, g_max_rate;

static void write_file(const char *dir, const char *name, const char *text, size_t len) {
  char path[4096], tmp[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  snprintf(tmp, sizeof tmp, "%s/.%s.tmp", dir, name);
  FILE *f = fopen(tmp, "w");
  if (!f) return;
  fwrite(text, 1, len, f);
  fclose(f);
  rename(tmp, path);
}

static void observe(const char *envelope) {
  const char *dir = getenv("QVN_PROBE_DIR");
  if (!dir || strncmp(envelope, kSnapshotPrefix, sizeof kSnapshotPrefix - 1) != 0) return;
  // Every point object starts with its "dx" key; nothing else in the points array does.
  const char *points_end = strstr(envelope, "],\"polling_rate\":");
  if (!points_end) return;
  unsigned long long points = 0;
  for (const char *p = envelope; (p = strstr(p, "{\"dx\":")) && p < points_end; ++p) ++points;
  const char *rate = strstr(points_end, "\"observed_rate\":");
  unsigned long long observed = rate ? strtoull(rate + 16, NULL, 10) : 0;

  ++g_snapshots;
  g_points += points;
  if (observed > g_max_rate) g_max_rate = observed;

  // The snapshot itself: the envelope without {"ok":true,"value": and its closing brace.
  const char *value = envelope + strlen("{\"ok\":true,\"value\":");
  size_t len = strlen(value);
  if (len > 0) write_file(dir, "snapshot.json", value, len - 1);

  char totals[256];
  int n = snprintf(totals, sizeof totals,
                   "snapshots %llu points %llu observed_rate %llu max_observed_rate %llu\n",
                   g_snapshots, g_points, observed, g_max_rate);
  write_file(dir, "totals", totals, (size_t)n);

  char path[4096];
  snprintf(path, sizeof path, "%s/rates", dir);
  FILE *f = fopen(path, "a");
  if (f) {
    struct timeval now;
    gettimeofday(&now, NULL);
    fprintf(f, "%llu %llu %llu\n",
            (unsigned long long)now.tv_sec * 1000ull + (unsigned long long)now.tv_usec / 1000ull,
            observed, points);
    fclose(f);
  }
}

// Only the program's own process answers commands; WebKit's helper processes, which would
// inherit the preload and see the same strings again, are kept out of it.
__attribute__((constructor)) static void keep_out_of_children(void) { unsetenv("LD_PRELOAD"); }

void *jsc_value_new_string(void *context, const char *string) {
  static NewString real;
  if (!real) real = (NewString)dlsym(RTLD_NEXT, "jsc_value_new_string");
  if (string) observe(string);
  return real(context, string);
}
