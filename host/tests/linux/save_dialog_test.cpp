// The save and open dialogs in this process: the real GtkFileChooserNative (its GTK dialog, as no
// portal is used here), answered the way the user would answer it; and an import through the
// bridge of the file chosen in the open dialog.

#include "platform/linux/save_dialog.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "core/config.hpp"
#include "core/fakes.hpp"
#include "core/plan.hpp"
#include "core/test_support.hpp"
#include "linux/gtk_support.hpp"

namespace zefko::test {
namespace {

namespace gtk = platform::linux_gtk;

// Being a plain TEST, this needs no display. Case does not matter (".MD" stays), a dot in a folder
// name does not count ("my.notes/plan" still gains ".md"), nor does a leading dot (".plan" becomes
// ".plan.md"), and an empty extension adds nothing.
TEST(WithDefaultExtension, AddsTheExtensionOnlyToANameWithoutOne) {
  struct Case {
    const char* chosen;
    const char* extension;
    const char* expected;
  };
  const Case cases[] = {
      {"/home/u/plan", "md", "/home/u/plan.md"},
      {"/home/u/plan.md", "md", "/home/u/plan.md"},
      {"/home/u/plan.MD", "md", "/home/u/plan.MD"},
      {"/home/u/plan.txt", "md", "/home/u/plan.txt"},
      {"/home/u/Zefko-导出-20261214", "md", "/home/u/Zefko-导出-20261214.md"},
      {"/home/u/my.notes/plan", "md", "/home/u/my.notes/plan.md"},
      {"/home/u/.plan", "md", "/home/u/.plan.md"},
      {"/home/u/plan", "", "/home/u/plan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gtk::with_default_extension(c.chosen, c.extension), std::filesystem::path(c.expected))
        << c.chosen;
  }
}

// The dialogs run on this thread's main loop, so nothing happens unless a test spins it: a test
// opens a dialog, spins until it shows, responds to it, then spins until the callback has filled
// `answers`.
class SaveDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_ready()) << "no display (run the tests through scripts/with-display)";
  }

  void TearDown() override {
    // The timer holds a raw pointer to this fixture and repeats until removed, so it must go
    // before the fixture does.
    if (replier != 0) g_source_remove(replier);
    // A test may end with its dialog still open, so the dialogs go while the loop can still be
    // spun to let GTK finish.
    dialogs.reset();
    spin_for(std::chrono::milliseconds(50));
  }

  // From now on answers GTK's question whether to replace an existing file, which runs a main
  // loop of its own while it waits; counts the questions.
  void answer_replacement(bool replace) {
    // The timer reads this value at each tick, so a later call changes the answer without starting
    // a second timer, which would count questions twice.
    replace_answer = replace ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL;
    if (replier != 0) return;
    // The test is blocked inside the question's own loop and cannot respond itself; a timer still
    // fires there.
    replier = g_timeout_add(
        20,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<SaveDialogTest*>(data);
          GList* windows = gtk_window_list_toplevels();
          for (GList* w = windows; w != nullptr; w = w->next) {
            if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
              ++self->questions;
              gtk_dialog_response(GTK_DIALOG(w->data), self->replace_answer);
            }
          }
          g_list_free(windows);
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  // Opens the dialog for the export's request and records every answer.
  void open(const std::string& default_path = "Zefko-导出-20261214.md") {
    core::SaveDialogRequest request{default_path, {{"Markdown", {"md"}}}};
    // The callback runs later, from the main loop. Appending instead of overwriting makes a second
    // answer to one request show up as a wrong size.
    dialogs->save(request,
                  [this](core::Result<std::optional<std::string>> answer) { answers.push_back(answer); });
  }

  // The GTK dialog behind the native one, once it is on screen.
  GtkFileChooser* shown_dialog() {
    GtkWidget* found = nullptr;
    // The windows are listed afresh on each pass, because the dialog appears only after the loop
    // has run. Hidden choosers are skipped, so one left from an earlier round is not taken for the
    // new one.
    spin_until([&] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w != nullptr; w = w->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
          found = GTK_WIDGET(w->data);
        }
      }
      // Only the list belongs to the caller; the windows in it stay GTK's.
      g_list_free(windows);
      return found != nullptr;
    });
    EXPECT_NE(found, nullptr) << "no file chooser dialog on screen";
    return found != nullptr ? GTK_FILE_CHOOSER(found) : nullptr;
  }

  // The user types `name` in the folder and presses the button (or cancels).
  void answer(GtkFileChooser* chooser, const std::string& name, gint response = GTK_RESPONSE_ACCEPT) {
    gtk_file_chooser_set_current_folder(chooser, dir.path().c_str());
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    // GTK loads the folder asynchronously, so the loop gets time to settle before the button is
    // pressed.
    spin_for(std::chrono::milliseconds(100));
    gtk_dialog_response(GTK_DIALOG(chooser), response);
  }

  TempDir dir;
  std::unique_ptr<gtk::GtkSaveDialog> dialogs = std::make_unique<gtk::GtkSaveDialog>(nullptr);
  // The outer result tells failure from success; the inner optional is empty when the user
  // cancelled.
  std::vector<core::Result<std::optional<std::string>>> answers;
  // Zero means no timer, as GLib never gives a source that id.
  guint replier = 0;
  gint replace_answer = GTK_RESPONSE_CANCEL;
  int questions = 0;
};

TEST_F(SaveDialogTest, OffersTheMarkdownFilterWithTheDefaultNameAndAsksBeforeReplacing) {
  open();
  GtkFileChooser* chooser = shown_dialog();
  ASSERT_NE(chooser, nullptr);
  gtk::GCharPtr name(gtk_file_chooser_get_current_name(chooser));
  EXPECT_STREQ(name.get(), "Zefko-导出-20261214.md");
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  ASSERT_EQ(g_slist_length(filters), 1u);
  EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Markdown");
  g_slist_free(filters);
  EXPECT_TRUE(answers.empty());
}

TEST_F(SaveDialogTest, AnswersTheChosenPathWithMdAddedWhenTypedWithoutExtension) {
  struct Case {
    const char* typed;
    const char* saved;
  };
  for (const Case c : {Case{"plan", "plan.md"}, Case{"plan.md", "plan.md"}, Case{"plan.txt", "plan.txt"}}) {
    SCOPED_TRACE(c.typed);
    // Each round starts empty, so the size check below covers this round alone.
    answers.clear();
    open();
    answer(shown_dialog(), c.typed);
    ASSERT_TRUE(spin_until([&] { return !answers.empty(); }));
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].has_value());
    // For "plan" this expects plan.md in the temporary folder; a cancelled answer would compare as
    // "" and fail.
    EXPECT_EQ(answers[0]->value_or(""), (dir / c.saved).string());
  }
}

TEST_F(SaveDialogTest, CancellingAnswersNone) {
  open();
  answer(shown_dialog(), "plan", GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&] { return !answers.empty(); }));
  ASSERT_EQ(answers.size(), 1u);
  // Cancelling is a success without a path: the result has a value, the optional inside it has
  // none.
  ASSERT_TRUE(answers[0].has_value());
  EXPECT_FALSE(answers[0]->has_value());
}

TEST_F(SaveDialogTest, AnExistingFileIsChosenOnlyOnceTheUserAgreesToReplaceIt) {
  write_bytes(dir / "plan.md", "old plan");
  answer_replacement(false);
  open();
  answer(shown_dialog(), "plan.md");
  ASSERT_TRUE(spin_until([&] { return questions == 1; }));
  // Time for an unwanted answer to arrive before checking that there is none.
  spin_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(answers.empty());

  answer_replacement(true);
  // The refusal left the dialog open with its name, so pressing the button again asks a second
  // time and brings `questions` to 2.
  GtkFileChooser* chooser = shown_dialog();
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&] { return !answers.empty(); }));
  EXPECT_EQ(questions, 2);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]->value_or(""), (dir / "plan.md").string());
  // Choosing is not writing: the file is as it was.
  EXPECT_EQ(read_bytes(dir / "plan.md"), "old plan");
}

TEST_F(SaveDialogTest, AsksAgainWhenTheAddedExtensionNamesAnExistingFile) {
  write_bytes(dir / "plan.md", "old plan");
  answer_replacement(true);
  open();
  // "plan" does not exist, so the dialog itself does not ask; "plan.md" would be written.
  answer(shown_dialog(), "plan");
  spin_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(answers.empty());
  // The timer is running and would have counted a question, so zero shows that none was asked.
  EXPECT_EQ(questions, 0);
  GtkFileChooser* chooser = shown_dialog();
  ASSERT_NE(chooser, nullptr);
  gtk::GCharPtr name(gtk_file_chooser_get_current_name(chooser));
  EXPECT_STREQ(name.get(), "plan.md");

  // The dialog now holds the name of the existing file, so this press makes GTK ask; the timer
  // agrees and the path is answered.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&] { return !answers.empty(); }));
  spin_for(std::chrono::milliseconds(200));
  EXPECT_EQ(questions, 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]->value_or(""), (dir / "plan.md").string());
}

TEST_F(SaveDialogTest, TwoDialogsEachAnswerOnce) {
  open("first.md");
  GtkFileChooser* first = shown_dialog();
  answer(first, "one");
  ASSERT_TRUE(spin_until([&] { return answers.size() == 1; }));
  open("second.md");
  answer(shown_dialog(), "two");
  ASSERT_TRUE(spin_until([&] { return answers.size() == 2; }));
  // Leaves time for a repeated answer from either dialog, which would raise the size above 2.
  spin_for(std::chrono::milliseconds(200));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]->value_or(""), (dir / "one.md").string());
  EXPECT_EQ(answers[1]->value_or(""), (dir / "two.md").string());
}

TEST_F(SaveDialogTest, TheOpenDialogPicksAnExistingFileThatTheBridgeThenImports) {
  write_bytes(dir / "计划.md", "## 2026-12-20\n- [ ] 买菜\n- [x] 写信\n");
  const core::AppConfiguration config = core::make_app_configuration();
  FakePlatform fakes;
  core::Platform platform = fakes.platform();
  // Replaces only the fake dialogs with the real ones; the fixture keeps ownership and outlives
  // the application and bridge.
  platform.dialogs = dialogs.get();
  core::Application app{config, platform, dir / "config", dir.path()};
  core::Bridge bridge{app};
  std::vector<core::json> replies;
  const auto call = [&](const core::json& request) {
    bridge.dispatch({"main", true}, request.dump(), [&](std::string answer) { replies.push_back(core::json::parse(answer)); });
  };

  call({{"op", "dialog.open"}, {"args", {{"filters", {{{"name", "Markdown"}, {"extensions", {"md"}}}}}}}});
  GtkFileChooser* chooser = shown_dialog();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  ASSERT_EQ(g_slist_length(filters), 1u);
  EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Markdown");
  g_slist_free(filters);
  // The user picks the file in its folder and presses the button.
  const std::string chosen = (dir / "计划.md").string();
  gtk_file_chooser_select_filename(chooser, chosen.c_str());
  // The selection takes hold only once the folder has loaded, and the filename may be null until
  // then. Pressing the button earlier could answer without the file.
  ASSERT_TRUE(spin_until([&] {
    gtk::GCharPtr selected(gtk_file_chooser_get_filename(chooser));
    return selected && chosen == selected.get();
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&] { return !replies.empty(); }));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["value"], chosen) << replies[0].dump();

  call({{"op", "plan.import"}, {"args", {{"path", chosen}}}});
  // Unlike the dialog, the import replies before dispatch returns, so no spinning is needed.
  ASSERT_EQ(replies.size(), 2u);
  // The two list lines are both new, giving 2 added and 0 present; the date heading is not counted
  // as a task.
  EXPECT_EQ(replies[1]["value"], (core::json{{"added", 2}, {"present", 0}})) << replies[1].dump();
  const auto tasks = core::list_all_plan_tasks(app.sql);
  ASSERT_TRUE(tasks.has_value());
  ASSERT_EQ(tasks->size(), 2u);
  // Index 1 is the second list line, whose [x] must arrive as completed.
  EXPECT_EQ((*tasks)[1].title, "写信");
  EXPECT_TRUE((*tasks)[1].completed);
}

}  // namespace
}  // namespace zefko::test
