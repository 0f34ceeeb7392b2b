#pragma once
// The file dialogs, GtkFileChooserNative with the request's filters. Saving: the default name
// filled in, the system's question before a file is replaced, and the first filter's first
// extension added to a name typed without one. Opening: one existing file.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <list>
#include <string_view>
#include <vector>

#include "core/shell.hpp"
#include "platform/linux/glib_handles.hpp"

namespace zefko::platform::linux_gtk {

// `chosen` with "." + extension appended when its file name has no extension of its own.
std::filesystem::path with_default_extension(const std::filesystem::path& chosen, std::string_view extension);

class GtkSaveDialog final : public core::SaveDialog {
 public:
  // The dialogs are modal for `parent` (may be null).
  explicit GtkSaveDialog(GtkWindow* parent) : parent_(parent) {}
  ~GtkSaveDialog() override;
  GtkSaveDialog(const GtkSaveDialog&) = delete;
  GtkSaveDialog& operator=(const GtkSaveDialog&) = delete;

  // Answers once the user has chosen or cancelled. A name that the added extension turned into
  // an existing file was never confirmed by the user, so the dialog asks again with that name.
  void save(const core::SaveDialogRequest& request, core::SaveDialogDone done) override;
  // Answers with the one existing file chosen, or as cancelled.
  void open(const core::OpenDialogRequest& request, core::SaveDialogDone done) override;

 private:
  struct Pending {
    GtkSaveDialog* owner = nullptr;
    GObjectPtr<GtkFileChooserNative> dialog;
    core::SaveDialogDone done;
    std::string extension;  // added to a name without one; empty: nothing is added
  };
  // Keeps the answer, makes the chooser for `action`, lets `configure` set it up, and shows it;
  // `name` says which dialog in a failure's message.
  void show(GtkFileChooserAction action, std::string_view name, core::SaveDialogDone done,
            const std::function<void(GtkFileChooser*, Pending&)>& configure);
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer pending);
  void finish(Pending* pending, core::Result<std::optional<std::string>> answer);

  GtkWindow* parent_;
  std::list<Pending> pending_;
};

}  // namespace zefko::platform::linux_gtk
