#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QTimer>
#include <QWidget>

#include "app/common/FormHandlers.h"
#include "app/common/ProductionController.h"
#include "app/common/WindowController.h"
#include "app/qt/UiCallQueue.h"
#include "jobs/JobWindow.h"
#include "jobs/Worker.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QEvent;
class QFileDialog;
class QLabel;
class QMessageBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableWidget;

// The main window's Qt skin: the controls from the form's table, the marshalling
// of the worker's window operations onto the UI thread, the file dialog and the
// close flow over the toolkit's message loop. What the window does is its
// controller's (app/common/WindowController.h).
class TForm1 : public QWidget, public JobWindow, public FormHandlers {
  Q_OBJECT

 public:
  // Runs the file dialog; true when the user confirmed a file.
  using OpenDialogRunner = std::function<bool(QFileDialog& dialog)>;
  // Asks a yes-or-no question; true for yes.
  using QuestionRunner = std::function<bool(const QString& question)>;

  // production: where the production page's station works and what it records.
  explicit TForm1(WorkerJobs jobs = {}, QWidget* parent = nullptr, ProductionSetup production = {});
  ~TForm1() override;  // runs FormDestroy
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Window operations for the worker and the jobs: carried out on the UI thread in
  // call order while a caller on another thread waits; run directly on the UI thread.
  void AppendLog(const std::string& text) override;
  void SetProgressRange(int max) override;
  void SetProgressPosition(int pos) override;
  void SetButtonEnabled(JobButton button, bool enabled) override;

  // The log as appended, line ends included; the memo shows it line by line.
  std::string LogText() const { return log_; }
  // The file Edit1 shows: what "Update DSP" and "Update UI" post.
  std::string ChosenFile() const;

  // Replaces the modal run of OpenDialog1 (tests answer the dialog themselves).
  void SetOpenDialogRunner(OpenDialogRunner runner);
  // Replaces the modal message box of a question (tests answer it themselves).
  void SetQuestionRunner(QuestionRunner runner);

  // The production page's controller.
  ProductionController& ProductionPage() { return production_; }
  // OpenDialog1, made on its first use: the first paint does not need it.
  QFileDialog* FileDialog();

  // Where every log text also goes, "\r\n" written as "\n" (the program passes
  // standard output); null, the default, for nowhere.
  void SetLogEcho(std::FILE* stream);

  // A close request ("Close", the close box, a closing signal). The window stays
  // as during any job while a running job goes on to its end: its window
  // operations are served, Abort still works, further close requests are ignored.
  // Once the worker has acknowledged the stop, the position is saved, the window
  // goes and the message loop ends.
  void RequestClose();
  // A closing signal: stops a running update at its next safe point, as Abort
  // does, and closes as RequestClose.
  void AbortAndClose();
  // The display has gone and the process is ending under the window: no control is
  // touched any more. A running update is stopped at its next safe point and its
  // close-down (the device's restart) waited for, serving its window operations
  // without the controls; then the position is saved.
  void ShutdownWithoutDisplay();

  void FormDestroy();

  // The components keep their designer names; what a person sees on each:
  //   BitBtn1 "Detect"       BitBtn3 "Update DSP"   BitBtn5 "Update UI"
  //   BitBtn4 "..."          BitBtn6 "Abort"        BitBtn2 "Close"
  //   Memo1 the log panel    Edit1 the chosen file  pg1 the progress bar
  //   PageControl1 / TabSheet1 the first page " Firmware Update "
  //   OpenDialog1 the file dialog behind "..." (null until its first use)
  // and on the second page, TabSheet2 " Production ":
  //   Edit2 the image    BitBtn7 "..."    ComboBox1 the processor
  //   BitBtn8 "Start"    BitBtn9 "Stop"   BitBtn10 "Close"
  //   ListView1 the slots   CheckBox1 only new units   CheckBox2 unique serials
  //   Label2 / Edit3 stop after N units   Label3 what the page says   Label1 the tally
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QPushButton* BitBtn3 = nullptr;
  QPushButton* BitBtn4 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QFileDialog* OpenDialog1 = nullptr;
  QPushButton* BitBtn5 = nullptr;
  QPushButton* BitBtn6 = nullptr;
  QProgressBar* pg1 = nullptr;
  QWidget* TabSheet2 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QPushButton* BitBtn7 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QTableWidget* ListView1 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QCheckBox* CheckBox2 = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* Edit3 = nullptr;
  QPushButton* BitBtn8 = nullptr;
  QPushButton* BitBtn9 = nullptr;
  QPushButton* BitBtn10 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label1 = nullptr;

  // Empty, or why the close-down could not save the window's place.
  const std::string& PlaceProblem() const { return controller_.PlaceProblem(); }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  WindowController& Controller() override { return controller_; }
  ProductionController* Production() override { return &production_; }

 private slots:
  // The production page's wake-up from the station's threads (QtProductionSkin).
  void RefreshProductionPage();

 private:
  // The skin's side of the controllers (Unit1.cpp, QtProductionSkin.cpp).
  friend class QtFormSkin;
  friend class QtProductionSkin;

  void CreateComponents();
  // member := the component of that name, once the components are created.
  template <class Widget>
  void Bind(Widget*& member, const char* name);
  void CreateProductionPage();
  void SetTabOrder();
  void WaitForStopAcknowledgement();
  void CloseWhenStopped();
  QPushButton* JobButtonWidget(JobButton button) const;

  std::unique_ptr<WindowSkin> skin_;
  WindowController controller_;
  std::unique_ptr<ProductionSkin> productionSkin_;
  ProductionController production_;
  QuestionRunner ask_;
  QMessageBox* question_ = nullptr;  // the question open now, if any
  std::string log_;
  OpenDialogRunner runOpenDialog_;
  std::FILE* logEcho_ = nullptr;
  bool closed_ = false;  // the close has ended; the window may go
  bool abortWhileClosing_ = false;
  bool dialogOpen_ = false;
  bool displayLost_ = false;
  QTimer closeWatch_;
  UiCallQueue uiCalls_;
};

// The main window, as the program entry created it.
extern TForm1* Form1;
