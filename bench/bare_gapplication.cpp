// The smallest GApplication program that hands a launch's arguments to its running instance:
// the yardstick of bench/second_launch.sh. The first launch stays (held) and writes "got ARG"
// to stderr for each argument a later launch hands it; a later launch forwards its command
// line over the session bus and ends when the first instance has taken it, as ours does.
#include <gio/gio.h>

#include <cstdio>

int main(int argc, char** argv) {
  GApplication* app =
      g_application_new("org.zelmor.BareLaunch", G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app, "command-line",
                   G_CALLBACK(+[](GApplication* self, GApplicationCommandLine* line, gpointer) {
                     static bool first = true;
                     if (first) {
                       first = false;
                       g_application_hold(self);
                       std::fputs("bare launch ready\n", stderr);
                       return 0;
                     }
                     int n = 0;
                     char** args = g_application_command_line_get_arguments(line, &n);
                     for (int i = 1; i < n; ++i) std::fprintf(stderr, "got %s\n", args[i]);
                     g_strfreev(args);
                     return 0;
                   }),
                   nullptr);
  int status = g_application_run(app, argc, argv);
  g_object_unref(app);
  return status;
}
