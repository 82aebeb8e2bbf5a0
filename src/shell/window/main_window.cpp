/*
 * Builds the top-level GTK window from its configuration, puts the web view in it and reports its
 * end to the owner. The constructor leaves the window hidden, and show() brings it up afterwards.
 * When GTK destroys the window, the handler clears the stored pointer first and then runs the
 * callback, so get() already gives null inside it.
 */
#include "shell/window/main_window.h"

#include <utility>

#include "shell/window/window_edges.h"

namespace brindlex::shell {

MainWindow::MainWindow(const WindowConfig& config, const WindowIcon& icon, GtkWidget* view,
                       std::function<void()> on_destroy)
    : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))), on_destroy_(std::move(on_destroy)) {
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window_, config.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(window_, config.resizable ? TRUE : FALSE);
  // Four bytes per pixel: a 32 by 32 icon needs exactly 4096. With any other size the pixbuf would
  // misread the buffer, so the icon is left out.
  if (icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    // The pixbuf borrows these bytes without copying them, so the icon must outlive it.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(window_), view);
  g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);
  // Before the window's other pointer handlers: a press at an edge resizes and goes no further.
  if (config.resizable) enable_edge_resize(window_, view);
}

void MainWindow::show(const WindowConfig& config) {
  if (config.visible) gtk_widget_show_all(GTK_WIDGET(window_));
  if (config.focus) gtk_window_present(window_);
}

void MainWindow::on_destroy(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  self->window_ = nullptr;
  if (self->on_destroy_) self->on_destroy_();
}

}  // namespace brindlex::shell
