/*
 * Runs the import command from the file dialog through to the "open_import" event the host
 * receives, and checks that the chosen file's folder is kept in the session so the next dialog
 * opens there. A second test goes through the menu action, which asks to unload an open project
 * before it shows any dialog. The answer is queued with AnswerDialog before each call that opens a
 * dialog.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/features/io/io.hpp"
#include "app/support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace apptest {
namespace {

using ::testing::HasSubstr;

class OpenImportTest : public AppTest {};

TEST_F(OpenImportTest, TheChosenFileGoesToTheWizardAndItsFolderIsRemembered) {
  const fs::path data = dir_ / "items.csv";
  testsupport::WriteFile(data, "a;b\n");
  Start();
  host_.ClearEvents();

  // An empty answer is a cancelled dialog: no event is sent, but the dialog was still shown, and
  // it opened in the home directory because no import folder was stored yet.
  host_.AnswerDialog(std::string());  // cancelled
  app::OpenImportHandler(*app_);
  EXPECT_FALSE(host_.Find("open_import"));
  const auto first = host_.OpenDialogs().at(0);
  EXPECT_EQ(first.title, "Select a file to import");
  EXPECT_EQ(first.default_directory, home_.string());

  host_.AnswerDialog(data.string());
  app::OpenImportHandler(*app_);
  // The event carries the chosen path and a timestamp of two-digit day, month, time fields and a
  // four-digit year.
  auto event = host_.Find("open_import");
  ASSERT_TRUE(event);
  ASSERT_EQ(event->data.size(), 2u);
  EXPECT_EQ(event->data[0], data.string());
  // "01/02/2006 15:04:05"
  EXPECT_THAT(event->data[1].get<std::string>(),
              ::testing::MatchesRegex(R"([0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2})"));
  // The folder can reach the session after the handler has returned, so the test polls for it
  // instead of reading it once.
  ASSERT_TRUE(
      host_.WaitUntil([&] { return app_->Sessions()->GetImportFileDirectoryFromSession() == dir_.path().string(); }));

  // The next dialog starts there; a file that is gone is logged and not offered.
  host_.ClearEvents();
  host_.AnswerDialog((dir_ / "gone.csv").string());
  app::OpenImportHandler(*app_);
  // Index 2 is this test's third dialog: the cancelled one, the chosen file, then this one.
  EXPECT_EQ(host_.OpenDialogs().at(2).default_directory, dir_.path().string());
  EXPECT_FALSE(host_.Find("open_import"));
  EXPECT_THAT(host_.LogText(), HasSubstr("error getting file info for file (" + (dir_ / "gone.csv").string() +
                                         ") in OpenImportHandler: "));
}

TEST_F(OpenImportTest, TheMenuItemAsksFirstWhileAProjectIsOpen) {
  const fs::path data = dir_ / "items.csv";
  testsupport::WriteFile(data, "a;b\n");
  Start();
  const host::AppMenuActions actions = app::MenuActions(*app_);
  ASSERT_TRUE(actions.import);

  host_.AnswerDialog(data.string());
  host_.ClearEvents();
  actions.import();
  EXPECT_TRUE(host_.Find("open_import"));

  // With a project loaded, the action shows no dialog and sends no import event; it only asks the
  // page to confirm unloading and names "import" as the action to go on with.
  Load(Project("p.tulx"));
  host_.ClearEvents();
  const auto dialogs = host_.OpenDialogs().size();
  actions.import();
  auto ask = host_.Find("show_unload_file_confirmation");
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->data, host::EventData::array({"import"}));
  EXPECT_EQ(host_.OpenDialogs().size(), dialogs);
  EXPECT_FALSE(host_.Find("open_import"));
}

}  // namespace
}  // namespace apptest
