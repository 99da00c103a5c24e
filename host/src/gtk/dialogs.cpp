// Dialogs over GtkFileChooserNative and GtkMessageDialog, shown from the main loop while the
// calling worker waits for the answer.
#include <filesystem>
#include <future>

#include "desktop_services.hpp"

namespace vm::host::gui {

namespace {

// Carries a dialog request from a waiting worker to the main loop and its answer back. run
// allocates this record, posts the work and blocks on the future, while the show functions build
// the dialog and hand the record to its response signal. The response handler fulfils the promise,
// deletes the record and disposes of the dialog.
struct Pending {
  DialogRequest request;
  std::promise<Json> answer;
};

// The shape follows the request, not the number of files picked: one file chosen in a multiple
// open still gives a one-element array. Elsewhere the result is a single path, or null when the
// chooser has no local file name.
Json chooser_answer(GtkFileChooser* chooser, const DialogRequest& r) {
  if (r.kind == DialogRequest::Open && r.multiple) {
    Json out = Json::array();
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* f = files; f; f = f->next) {
      out.push_back(std::string(static_cast<char*>(f->data)));
      // GTK hands over both the strings and the list, and g_slist_free releases only the nodes, so
      // each string is freed here once copied.
      g_free(f->data);
    }
    g_slist_free(files);
    return out;
  }
  gchar* name = gtk_file_chooser_get_filename(chooser);
  if (!name) return nullptr;
  std::string path(name);
  g_free(name);
  return path;
}

// Any response but accept, including closing the dialog, answers null. The answer is built before
// the delete because chooser_answer reads the request.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  Json answer = response == GTK_RESPONSE_ACCEPT ? chooser_answer(GTK_FILE_CHOOSER(dialog), pending->request) : Json(nullptr);
  pending->answer.set_value(std::move(answer));
  delete pending;
  g_object_unref(dialog);
}

void show_chooser(GtkWindow* parent, Pending* pending) {
  const DialogRequest& r = pending->request;
  // Save takes precedence over directory, which only matters for an open request.
  GtkFileChooserAction action = r.kind == DialogRequest::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : r.directory                 ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = r.title ? r.title->c_str() : (r.kind == DialogRequest::Save ? "Enregistrer" : "Ouvrir");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, r.multiple);
  if (r.kind == DialogRequest::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const DialogFilter& f : r.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // "png" becomes "*.png", while "*" stays alone because "*.*" would miss names without a dot.
    for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (r.default_path) {
    // A folder opens there; a file path opens its folder and, for a save, proposes its name.
    std::error_code ec;
    std::filesystem::path p(*r.default_path);
    // With the error code, a missing path counts as not a folder instead of throwing. A bare
    // "new.txt" has no parent, so a save only proposes the name.
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (r.kind == DialogRequest::Save && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The answer depends on the button set, never on custom labels. Closing the dialog counts as "No"
// or "Cancel", but as "Ok" when there is a single button.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // This refers into the record, so it must not be read after the delete below.
  const std::string& buttons = pending->request.buttons;
  bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
  Json answer = buttons == "YesNo" ? Json(yes ? "Yes" : "No") : buttons == "OkCancel" ? Json(yes ? "Ok" : "Cancel") : Json("Ok");
  pending->answer.set_value(std::move(answer));
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_message(GtkWindow* parent, Pending* pending) {
  const DialogRequest& r = pending->request;
  GtkMessageType type = r.level == "error" ? GTK_MESSAGE_ERROR : r.level == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  // The message goes through "%s" so that percent signs in it appear as text.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, GTK_BUTTONS_NONE,
                                             "%s", r.message.c_str());
  if (r.title) gtk_window_set_title(GTK_WINDOW(dialog), r.title->c_str());
  if (r.buttons == "YesNo") {
    gtk_dialog_add_button(GTK_DIALOG(dialog), r.cancel_label ? r.cancel_label->c_str() : "Non", GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), r.ok_label ? r.ok_label->c_str() : "Oui", GTK_RESPONSE_YES);
  } else if (r.buttons == "OkCancel") {
    gtk_dialog_add_button(GTK_DIALOG(dialog), r.cancel_label ? r.cancel_label->c_str() : "Annuler", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), r.ok_label ? r.ok_label->c_str() : "OK", GTK_RESPONSE_OK);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), r.ok_label ? r.ok_label->c_str() : "OK", GTK_RESPONSE_OK);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show(dialog);
}

}  // namespace

Json GtkDialogService::run(const DialogRequest& request) {
  auto* pending = new Pending{request, {}};
  // The future is taken before posting, since the main thread may delete the record at any moment
  // afterwards.
  std::future<Json> answer = pending->answer.get_future();
  GuiHost* host = &host_;
  run_on_main([host, pending] {
    try {
      WebWindow* w = host->find(pending->request.window);
      // A request naming an unknown or closed window still gets its dialog, only without a parent.
      GtkWindow* parent = w && w->window ? GTK_WINDOW(w->window) : nullptr;
      if (pending->request.kind == DialogRequest::Message) show_message(parent, pending);
      else show_chooser(parent, pending);
    } catch (...) {
      // Passes the failure to the worker, where answer.get() rethrows it.
      pending->answer.set_exception(std::current_exception());
      delete pending;
    }
  });
  return answer.get();
}

}  // namespace vm::host::gui
