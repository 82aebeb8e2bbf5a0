#pragma once
// The application's window: a GtkWindow as its configuration and icon describe it, showing the web
// view, resizable at its edges when it is resizable at all.
#include <functional>

#include <gtk/gtk.h>

#include "shell/shell_context.h"

namespace brindlex::shell {

class MainWindow {
 public:
  // `on_destroy` runs once the window is gone; the window is shown by show().
  MainWindow(const WindowConfig& config, const WindowIcon& icon, GtkWidget* view, std::function<void()> on_destroy);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Null once the window is gone.
  GtkWindow* get() const { return window_; }
  void show(const WindowConfig& config);

 private:
  static void on_destroy(GtkWidget*, gpointer self_ptr);

  GtkWindow* window_ = nullptr;
  std::function<void()> on_destroy_;
};

}  // namespace brindlex::shell
