/*
 * Shows native GTK file choosers without blocking and answers through a callback. Saving and
 * opening both go through show, which parks the callback in a list entry and passes that entry's
 * address to the "response" signal. From there on_response works out the path, and finish erases
 * the entry and calls back. Answers to a shown dialog arrive from the GTK main loop, but a set-up
 * that throws is answered before show returns.
 */
#include "platform/linux/save_dialog.hpp"

#include <exception>
#include <functional>
#include <string>

namespace zefko::platform::linux_gtk {

// Whatever extension is there counts, not just the wanted one: with "json", "plan" becomes
// "plan.json" while "plan.txt" stays as it is.
std::filesystem::path with_default_extension(const std::filesystem::path& chosen,
                                             std::string_view extension) {
  if (extension.empty() || chosen.filename().has_extension()) return chosen;
  std::filesystem::path amended = chosen;
  amended += "." + std::string(extension);
  return amended;
}

namespace {

void add_filters(GtkFileChooser* chooser, const std::vector<core::DialogFilter>& filters) {
  for (const core::DialogFilter& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();  // floating: the chooser takes it
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

}  // namespace

GtkSaveDialog::~GtkSaveDialog() {
  // Dialogs still open when the program ends are closed without an answer.
  for (Pending& pending : pending_) {
    // Disconnected first, so that destroying the dialog cannot reach on_response with an entry
    // that is going away.
    g_signal_handlers_disconnect_by_data(pending.dialog.get(), &pending);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(pending.dialog.get()));
  }
}

void GtkSaveDialog::show(GtkFileChooserAction action, std::string_view name, core::SaveDialogDone done,
                         const std::function<void(GtkFileChooser*, Pending&)>& configure) {
  Pending* entry = nullptr;
  try {
    // A list never moves its elements, so this address stays good as signal data while other
    // dialogs come and go. `done` is moved only after this succeeds, which leaves it usable for
    // the failure answer.
    entry = &pending_.emplace_back();
  } catch (const std::exception& e) {
    return done(core::fail(std::string(name) + ": " + e.what()));
  }
  Pending& pending = *entry;
  pending.owner = this;
  pending.done = std::move(done);
  try {
    pending.dialog = adopt(gtk_file_chooser_native_new(nullptr, parent_, action, nullptr, nullptr));
    configure(GTK_FILE_CHOOSER(pending.dialog.get()), pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending.dialog.get()), TRUE);
    g_signal_connect(pending.dialog.get(), "response", G_CALLBACK(on_response), &pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending.dialog.get()));
  } catch (const std::exception& e) {
    // The dialog may still be null here, which finish allows for.
    finish(&pending, core::fail(std::string(name) + ": " + e.what()));
  }
}

void GtkSaveDialog::save(const core::SaveDialogRequest& request, core::SaveDialogDone done) {
  show(GTK_FILE_CHOOSER_ACTION_SAVE, "save dialog", std::move(done), [&](GtkFileChooser* chooser, Pending& pending) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, request.filters);
    if (!request.filters.empty() && !request.filters.front().extensions.empty()) {
      pending.extension = request.filters.front().extensions.front();
    }
    // "/home/u/plan.json" starts in /home/u with "plan.json" filled in; a bare "plan.json" leaves
    // the folder to GTK.
    const std::filesystem::path default_path(request.default_path);
    if (default_path.has_parent_path()) {
      gtk_file_chooser_set_current_folder(chooser, default_path.parent_path().c_str());
    }
    if (default_path.has_filename()) {
      gtk_file_chooser_set_current_name(chooser, default_path.filename().c_str());
    }
  });
}

void GtkSaveDialog::open(const core::OpenDialogRequest& request, core::SaveDialogDone done) {
  // The entry's extension stays empty, so on_response passes the chosen path through unchanged and
  // never asks again.
  show(GTK_FILE_CHOOSER_ACTION_OPEN, "open dialog", std::move(done), [&](GtkFileChooser* chooser, Pending&) {
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    add_filters(chooser, request.filters);
  });
}

void GtkSaveDialog::on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  try {
    // An empty optional means cancelled, which is not an error.
    if (response != GTK_RESPONSE_ACCEPT) return pending->owner->finish(pending, std::optional<std::string>());
    GCharPtr filename(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (!filename)
      return pending->owner->finish(pending, core::fail("file dialog: the chosen file is not local"));
    const std::filesystem::path chosen(filename.get());
    const std::filesystem::path amended = with_default_extension(chosen, pending->extension);
    std::error_code ignored;
    // If "plan" is typed and "plan.json" exists, the dialog returns with "plan.json"; accepting
    // that makes both paths equal and answers. The entry and its handler stay in place for that
    // second response. A lookup that fails counts as not existing.
    if (amended != chosen && std::filesystem::exists(amended, ignored)) {
      // The user confirmed a name that does not exist; the one we would write does. Ask again
      // with it filled in, so the dialog's own question about replacing it comes up.
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), amended.parent_path().c_str());
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), amended.filename().c_str());
      gtk_native_dialog_show(dialog);
      return;
    }
    pending->owner->finish(pending, std::optional<std::string>(amended.string()));
  } catch (const std::exception& e) {
    pending->owner->finish(pending, core::fail(std::string("save dialog: ") + e.what()));
  } catch (...) {
    pending->owner->finish(pending, core::fail("save dialog failed"));
  }
}

void GtkSaveDialog::finish(Pending* pending, core::Result<std::optional<std::string>> answer) {
  // Taken out first, because erasing the entry destroys it together with its dialog reference. The
  // callback runs last, when the list is already consistent, so it may open another dialog.
  // `pending` must not be used after this returns.
  core::SaveDialogDone done = std::move(pending->done);
  if (pending->dialog) g_signal_handlers_disconnect_by_data(pending->dialog.get(), pending);
  pending_.remove_if([pending](const Pending& p) { return &p == pending; });
  if (!done) return;
  try {
    done(std::move(answer));
  } catch (...) {
    // The caller's answer failed; nothing is left to tell.
  }
}

}  // namespace zefko::platform::linux_gtk
