#pragma once

// The window's behaviour, one suite for both skins: each skin's test program
// realises WindowDriver over its real controls and instantiates the suite with it.
//
//   INSTANTIATE_TEST_SUITE_P(Qt, WindowBehaviourTest, ::testing::Values(qtWindow));
//
// The cases press controls by their designer names and read back what a person
// sees; what only one toolkit has (its dialogs, its messages) stays in that
// skin's own tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/common/FormTable.h"
#include "app/common/ProductionController.h"
#include "jobs/Worker.h"
#include "tests/app/window/WindowTestState.h"

// One window of one skin, driven as a user drives it.
class WindowDriver {
 public:
  virtual ~WindowDriver() = default;

  // Makes the window, hidden and not yet activated (no start-up has run).
  bool Create(WorkerJobs jobs) { return CreateWithProduction(std::move(jobs), {}); }
  // The same with the production page's station set up so.
  virtual bool CreateWithProduction(WorkerJobs jobs, ProductionSetup production) = 0;
  // Shows and activates the window: its first activation runs the start-up.
  virtual bool Start() = 0;
  // The same for a window whose stored place may lie off every screen: a
  // toolkit may shift a visible window there, which is not the start-up's doing.
  virtual bool StartWherever() { return Start(); }
  // Activates the window again after another one had the focus.
  virtual bool ActivateAgain() = 0;
  // Closes the window as its Close button does and waits for its end.
  virtual bool Close() = 0;

  // Presses a control by its designer name, through the control itself.
  virtual void Press(const char* name) = 0;
  // The next file dialog is answered with path; an empty path cancels it.
  virtual void AnswerFileDialogWith(const std::string& path) = 0;
  // Serves the window's events until done() holds; false when it never did.
  virtual bool PumpUntil(const std::function<bool()>& done) = 0;

  // What the control shows: a button's caption, the file field's text, the log
  // panel's text with "\r\n" line ends, a label's text, a combo box's item.
  virtual std::string TextOf(const char* name) = 0;
  // The production page's controls, as a person uses them: the page shown
  // (0 the first), a check box ticked, an edit's text typed and left, a combo
  // box's item chosen; a check box's state; the slot table's rows, each its
  // cells' texts.
  virtual void ShowPage(int index) = 0;
  virtual void SetChecked(const char* name, bool checked) = 0;
  virtual bool Checked(const char* name) = 0;
  virtual void TypeInto(const char* name, const std::string& text) = 0;
  virtual void ChooseItem(const char* name, int index) = 0;
  virtual std::vector<std::vector<std::string>> RowsOf(const char* name) = 0;
  // Every question the window asks from now on is answered so; how many it
  // has asked.
  virtual void AnswerQuestionsWith(bool yes) = 0;
  virtual int QuestionsAsked() = 0;
  virtual bool Enabled(const char* name) = 0;
  // The control's place in its parent's client area (the parent of the form table).
  virtual Place PlaceOf(const char* name) = 0;
  virtual Place ClientArea() = 0;
  // How far the window's outer centre lies from the screen's: left and top.
  virtual Place OffsetFromScreenCentre() = 0;
  virtual std::string Caption() = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  // The outer window's top-left corner on the desktop; MoveTo waits until it shows.
  virtual Place Position() = 0;
  virtual bool MoveTo(int left, int top) = 0;
  virtual int ProgressPosition() = 0;
  virtual int ProgressMaximum() = 0;

  // The window as the worker and the jobs see it, and its log as appended.
  virtual JobWindow& Window() = 0;
  virtual std::string LogText() = 0;
};

struct WindowSkinUnderTest {
  std::string name;
  std::function<std::unique_ptr<WindowDriver>()> make;
};

inline void PrintTo(const WindowSkinUnderTest& skin, std::ostream* os) {
  *os << skin.name;
}

inline std::string WindowSkinName(const ::testing::TestParamInfo<WindowSkinUnderTest>& info) {
  return info.param.name;
}

// Each case starts from the window tests' one state (WindowTestState.h).
class WindowBehaviourTest : public ::testing::TestWithParam<WindowSkinUnderTest> {
 protected:
  void SetUp() override;
  void TearDown() override;

  int ReadStartUp(const char* key, int def) const;
  void WriteStartUp(int left, int top) const;
  std::filesystem::path Folder() const { return state_.folder.Path(""); }

  // Presses a job button and serves the window until its job has run to its
  // end; notes whether the button was disabled meanwhile.
  bool RunJob(const char* button);

  WindowTestState state_{200};
  VirtualClock& clock_ = state_.clock;
  SimPlatform& sim_ = state_.sim;
  std::unique_ptr<WindowDriver> window_;
  bool disabledDuringJob_ = false;
};

// The production page on the simulated bus with four units (slots
// "\\?\sim#vela#0" to "#3", serials UNIT001 to UNIT004), each case from the
// window tests' one state.
class ProductionPageTest : public ::testing::TestWithParam<WindowSkinUnderTest> {
 protected:
  static constexpr int kUnits = 4;

  void SetUp() override;
  void TearDown() override;
  std::filesystem::path Folder() const { return state_.folder.Path(""); }

  // Makes and starts the window and shows its production page.
  bool OpenPage(ProductionSetup setup = {});
  // Writes an image of that many bytes and chooses it with the page's "...".
  std::vector<std::uint8_t> ChooseImage(std::size_t bytes);
  // Presses Start and serves the window until the page is idle again ("Done."
  // or "Stopped."); false when it never was.
  bool RunUntilIdle();
  // Paces the station's threads in real time (call before the window is made).
  void PaceUnits();
  // Serves the window until every unit given has had that many blocks written.
  bool UntilWriting(std::initializer_list<int> units, std::size_t blocks);
  bool Idle();
  // The slot table's result for unit i; empty when it has no row.
  std::string ResultOf(int unit);
  static std::string Slot(int unit);

  WindowTestState state_{200};
  VirtualClock& clock_ = state_.clock;
  SimPlatform& sim_ = state_.sim;
  std::unique_ptr<WindowDriver> window_;
};
