#pragma once
// The save dialog: GtkFileChooserNative with the request's filters, the default name filled in,
// the system's question before a file is replaced, and the first filter's first extension added
// to a name typed without one.

#include <gtk/gtk.h>

#include <filesystem>
#include <list>
#include <string_view>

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

 private:
  struct Pending {
    GtkSaveDialog* owner = nullptr;
    GObjectPtr<GtkFileChooserNative> dialog;
    core::SaveDialogDone done;
    std::string extension;  // added to a name without one; empty: nothing is added
  };
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer pending);
  void finish(Pending* pending, core::Result<std::optional<std::string>> answer);

  GtkWindow* parent_;
  std::list<Pending> pending_;
};

}  // namespace zefko::platform::linux_gtk
