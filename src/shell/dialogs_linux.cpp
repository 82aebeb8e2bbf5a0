/*
 * Opens GTK dialogs for the page and answers each call later, from the dialog's response signal.
 * dialog_plugin picks the function by operation; show_message builds a message box, and
 * choose_file sets up a native chooser whose result on_file_response turns into JSON. Since the
 * functions return while the dialog is still open, each copies the call's responder into heap
 * memory that the signal side frees.
 */
#include "shell/dialogs.h"

#include <memory>

#include <gtk/gtk.h>

#include "shell/grants.h"
#include "shell/plugin_args.h"

namespace brindlex::shell {

namespace {

void show_message(PluginCall& call) {
  const std::string kind = text_arg(call.args, "kind");
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  // The text goes in as an argument of "%s", so a "%" in the page's message is shown and not read
  // as a format.
  GtkWidget* dialog = gtk_message_dialog_new(call.window, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_OK, "%s",
                                             text_arg(call.args, "message").c_str());
  const std::string title = text_arg(call.args, "title");
  gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? call.context.config.product_name.c_str() : title.c_str());
  // Any response but OK, such as closing the box with Escape, answers false. The copied Responder
  // is deleted along with the signal connection, so it is freed even when the dialog is destroyed
  // with its parent and never responds.
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
        (*static_cast<Responder*>(data))(std::string(response == GTK_RESPONSE_OK ? "true" : "false"));
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new Responder(call.respond), [](gpointer data, GClosure*) { delete static_cast<Responder*>(data); },
      GConnectFlags{});
  gtk_widget_show(dialog);
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& args) {
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        // Extensions come without their dot: "png" becomes the pattern "*.png". Entries that are
        // not strings are skipped.
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

struct FileJob {
  Responder respond;
  bool multiple;
};

void on_file_response(GtkNativeDialog* dialog, int response, gpointer data) {
  // Frees the job on return. This handler must run once per dialog, as it also drops the dialog's
  // reference at the end.
  std::unique_ptr<FileJob> job(static_cast<FileJob*>(data));
  nlohmann::json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    nlohmann::json paths = nlohmann::json::array();
    for (GSList* f = files; f; f = f->next) {
      paths.push_back(static_cast<const char*>(f->data));
    }
    // The list and its strings are ours to free; the JSON array already holds copies.
    g_slist_free_full(files, g_free);
    // With `multiple`, one chosen file is still a list of one. Without it the answer is the bare
    // path, or null if the chooser had no local path to give.
    if (job->multiple) {
      answer = std::move(paths);
    } else if (!paths.empty()) {
      answer = paths[0];
    }
  }
  // File names on Linux need not be valid UTF-8, and a strict dump would throw on such a name; the
  // bad bytes are replaced instead.
  job->respond(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  g_object_unref(dialog);
}

void choose_file(PluginCall& call, bool save) {
  // Both flags are ignored when saving, which picks a single file name.
  const bool directory = !save && flag_arg(call.args, "directory");
  const bool multiple = !save && flag_arg(call.args, "multiple");
  std::string title = text_arg(call.args, "title");
  if (title.empty()) title = save ? "Save File" : directory ? "Select Folder" : "Open File";
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), call.window, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (const std::string path = text_arg(call.args, "defaultPath"); !path.empty()) {
    // When saving, "/tmp/report.pdf" opens "/tmp" with "report.pdf" filled in. A bare "report.pdf"
    // has the directory ".", so only the name is set. An existing directory, or any path when
    // opening, is taken as the folder to start in.
    if (save && !g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      char* base = g_path_get_basename(path.c_str());
      char* dir = g_path_get_dirname(path.c_str());
      if (std::string_view(dir) != ".") gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(base);
      g_free(dir);
    } else {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    }
  }
  add_filters(chooser, call.args);
  // Handed to on_file_response, which deletes it; the dialog's own reference is released there
  // too, so neither is freed here.
  auto* job = new FileJob{call.respond, multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), job);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

Plugin dialog_plugin() {
  return Plugin{"dialog", [](PluginCall& call) {
                  if (call.op == "message") return show_message(call);
                  if (call.op == "open") return choose_file(call, false);
                  if (call.op == "save") return choose_file(call, true);
                  // An unknown operation is answered as well, so the page is not left waiting.
                  call.respond(fail(not_available_text("dialog|" + call.op)));
                }};
}

}  // namespace brindlex::shell
