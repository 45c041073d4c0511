#include "core/sys/linux/message_box.hpp"

#include <gtk/gtk.h>

namespace zelmor_core::sys::linux_impl {

namespace {

// Shows the dialog until it is answered or closed; the response, or an error without a display.
std::expected<gint, std::string> run_dialog(GtkButtonsType buttons, const std::string& title,
                                            const std::string& text) {
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("cannot open the display to show the message"));
  auto passable = [](const std::string& s) {
    return s.find('\0') == std::string::npos ? s.c_str() : "";
  };
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, buttons,
                                             "%s", passable(text));
  gtk_window_set_title(GTK_WINDOW(dialog), passable(title));
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Let the window go away on screen before the caller goes on (usually to exit).
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return response;
}

}  // namespace

std::expected<bool, std::string> MessageBox::ask_yes_no(const std::string& title,
                                                        const std::string& text) {
  auto response = run_dialog(GTK_BUTTONS_YES_NO, title, text);
  if (!response) return std::unexpected(response.error());
  return *response == GTK_RESPONSE_YES;
}

std::expected<void, std::string> MessageBox::show_error(const std::string& title,
                                                        const std::string& text) {
  auto response = run_dialog(GTK_BUTTONS_OK, title, text);
  if (!response) return std::unexpected(response.error());
  return {};
}

}  // namespace zelmor_core::sys::linux_impl
