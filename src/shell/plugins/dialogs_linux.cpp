/*
 * Shows GTK dialogs for page requests and for the page's own script questions, and sends each
 * result back later from a response handler. dialog_plugin routes an operation to show_message or
 * choose_file, which copy the Responder to the heap and return while the dialog stays open.
 * own_script_dialogs hooks WebKit's script-dialog signal, where a ScriptQuestion holds the
 * question until it is answered or dropped. Messages and script questions take their button labels
 * from the language that set_page_language stored on the window, read when the dialog is built.
 */
#include "shell/plugins/dialogs.h"

#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/plugins/dialog_texts.h"

#include "shell/page/grants.h"
#include "shell/plugins/plugin_args.h"

namespace brindlex::shell {

namespace {

constexpr const char* LANGUAGE_KEY = "brindlex-page-language";

void show_message(PluginCall& call) {
  const std::string kind = text_arg(call.args, "kind");
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  // The page's text goes in as the argument of "%s", so a percent sign in it is shown and not read
  // as a format. No stock buttons are asked for, because GTK would label them in the desktop's
  // language rather than the page's.
  GtkWidget* dialog = gtk_message_dialog_new(call.window, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s",
                                             text_arg(call.args, "message").c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(dialog_buttons(page_language(call.window)).ok).c_str(),
                        GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  const std::string title = text_arg(call.args, "title");
  gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? call.context.config.product_name.c_str() : title.c_str());
  // The connection owns the heap copy of the Responder. GLib keeps the closure alive while the
  // handler runs, so destroying the dialog inside it does not free the Responder too early. Escape
  // and the close button give a response other than OK, hence "false".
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

// Malformed input is passed over rather than reported: a filters value that is not an array adds
// nothing, and entries that are not objects or extensions that are not strings are skipped. "png"
// becomes the pattern "*.png", so the page gives it without a dot.
void add_filters(GtkFileChooser* chooser, const nlohmann::json& args) {
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
      for (const auto& e : *ext) {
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

// Runs once per dialog, since it frees the job and drops the dialog's reference. A response other
// than accept leaves the answer at null.
void on_file_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<FileJob> job(static_cast<FileJob*>(data));
  nlohmann::json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    nlohmann::json paths = nlohmann::json::array();
    for (GSList* f = files; f; f = f->next) {
      paths.push_back(static_cast<const char*>(f->data));
    }
    g_slist_free_full(files, g_free);
    if (job->multiple) {
      answer = std::move(paths);
    } else if (!paths.empty()) {
      answer = paths[0];
    }
  }
  // File names are bytes and need not be UTF-8, on which a plain dump would throw; replace puts
  // U+FFFD in place of the bad bytes.
  job->respond(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  g_object_unref(dialog);
}

void choose_file(PluginCall& call, bool save) {
  // Saving ignores both flags, as its answer is a single path.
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
    // A save path that is not an existing folder is split into folder and suggested name:
    // "/home/docs/a.txt" gives "/home/docs" and "a.txt". A bare "a.txt" gives the folder ".",
    // which is left unset so that the chooser keeps its own starting folder.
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
  auto* job = new FileJob{call.respond, multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), job);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// One question of the page, open until the user answers it or the window goes. WebKit waits for
// the answer; the main loop goes on meanwhile.
struct ScriptQuestion {
  WebKitScriptDialog* question;
  GtkWidget* entry = nullptr;
  bool answered = false;
  // Takes its own reference, since the question has to outlive the signal handler that received
  // it.
  explicit ScriptQuestion(WebKitScriptDialog* q) : question(webkit_script_dialog_ref(q)) {}
  ~ScriptQuestion() {
    // A dialog destroyed unanswered (its window closed) answers as cancelled.
    if (!answered) webkit_script_dialog_close(question);
    webkit_script_dialog_unref(question);
  }
};

void on_question_response(GtkDialog* dialog, int response, gpointer data) {
  auto* q = static_cast<ScriptQuestion*>(data);
  if (q->answered) return;
  // Set before the dialog is destroyed below, because that leads to the destructor, which would
  // otherwise close the question a second time.
  q->answered = true;
  const bool ok = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(q->question)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(q->question, ok);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Not set, the prompt answers null.
      if (ok) webkit_script_dialog_prompt_set_text(q->question, gtk_entry_get_text(GTK_ENTRY(q->entry)));
      break;
    default:
      break;
  }
  // The result has to be set before this call, as closing lets the page's script go on. The
  // entry's text is likewise read before the dialog that owns it is destroyed.
  webkit_script_dialog_close(q->question);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

struct QuestionSource {
  GtkWindow* window;
  std::string title;
};

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* question, gpointer data) {
  auto* source = static_cast<QuestionSource*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(question);
  // The labels are views into the static table, so they stay valid once the temporary language
  // string is gone. The std::string copies below supply the terminating NUL that GTK needs.
  const DialogButtons texts = dialog_buttons(page_language(source->window));
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), source->title.c_str());
  gtk_window_set_transient_for(GTK_WINDOW(dialog), source->window);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(texts.cancel).c_str(), GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(texts.ok).c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 18);
  GtkWidget* label = gtk_label_new(webkit_script_dialog_get_message(question));
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  auto* q = new ScriptQuestion(question);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    q->entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(q->entry), webkit_script_dialog_prompt_get_default_text(question));
    gtk_entry_set_activates_default(GTK_ENTRY(q->entry), TRUE);
    gtk_box_pack_start(GTK_BOX(box), q->entry, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);
  // From here the connection owns q. If the dialog is destroyed along with its window, the
  // notifier deletes q, and its destructor lets the waiting page continue.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_question_response), q,
                        [](gpointer p, GClosure*) { delete static_cast<ScriptQuestion*>(p); }, GConnectFlags{});
  gtk_widget_show_all(dialog);
  // Return answers OK, as in the browser's own dialogs.
  gtk_widget_grab_focus(q->entry ? q->entry : gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK));
  // TRUE tells WebKit that the question is taken care of, so it shows no dialog of its own.
  return TRUE;
}

}  // namespace

// The window is stored without a reference and read at each question, so it must outlive the
// view's handler. The source is freed with the connection.
void own_script_dialogs(GtkWindow* window, WebKitWebView* view, std::string title) {
  auto* source = new QuestionSource{window, std::move(title)};
  g_signal_connect_data(view, "script-dialog", G_CALLBACK(on_script_dialog), source,
                        [](gpointer p, GClosure*) { delete static_cast<QuestionSource*>(p); }, GConnectFlags{});
}

// Setting the key again runs the deleter of the previous string, so a language change leaks
// nothing.
void set_page_language(GtkWindow* window, std::string language) {
  g_object_set_data_full(G_OBJECT(window), LANGUAGE_KEY, new std::string(std::move(language)),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
}

// A null window, or one with no language yet, gives an empty text. That matches no row in
// dialog_buttons and so ends at the English labels.
std::string page_language(GtkWindow* window) {
  auto* language = window ? static_cast<std::string*>(g_object_get_data(G_OBJECT(window), LANGUAGE_KEY)) : nullptr;
  return language ? *language : std::string();
}

Plugin dialog_plugin() {
  return Plugin{"dialog", [](PluginCall& call) {
                  if (call.op == "message") return show_message(call);
                  if (call.op == "open") return choose_file(call, false);
                  if (call.op == "save") return choose_file(call, true);
                  call.respond(fail(not_available_text("dialog|" + call.op)));
                }};
}

}  // namespace brindlex::shell
