#pragma once

#include <QFileDialog>

class QLineEdit;

// The toolkit's own file dialog, mended where it fails at choosing one file by
// typing its name:
// - each opening starts with an empty name field, so typing never adds to the name
//   of an earlier opening;
// - a name typed as a whole path chooses that file: while a path is typed, the
//   dialog also selects each folder on the way in its list, and would then open
//   the first of them instead of taking the file;
// - the name completer's list goes when the dialog goes, so it cannot stay over
//   the main window and take its next click.
class FirmwareFileDialog final : public QFileDialog {
  Q_OBJECT

 public:
  explicit FirmwareFileDialog(QWidget* parent);

  // The name field of the toolkit's own dialog; null with a desktop's native one.
  QLineEdit* NameField() const;

 public slots:
  void accept() override;

 protected:
  void done(int result) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The name the user means: the field's text, or the whole path typed into it.
  QString NameMeant() const;

  QString typed_;  // the field's text as the user last edited it
};
