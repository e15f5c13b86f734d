#include "app/FirmwareFileDialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileInfo>
#include <QLineEdit>

FirmwareFileDialog::FirmwareFileDialog(QWidget* parent) : QFileDialog(parent) {
  if (QLineEdit* name = NameField()) {
    connect(name, &QLineEdit::textEdited, this, [this](const QString& text) { typed_ = text; });
  }
}

QLineEdit* FirmwareFileDialog::NameField() const {
  return findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

QString FirmwareFileDialog::NameMeant() const {
  const QString shown = NameField()->text();
  // Taking the completer's proposal for a typed path leaves only the file's name
  // in the field, which the shown folder may not hold.
  if (!typed_.isEmpty() && (typed_ == shown || typed_.endsWith(QLatin1Char('/') + shown))) {
    return typed_;
  }
  return shown;
}

void FirmwareFileDialog::accept() {
  if (NameField() != nullptr && !NameField()->text().isEmpty()) {
    // An absolute path stays as it is; a bare name is taken in the shown folder.
    const QFileInfo meant(directory().absoluteFilePath(NameMeant()));
    // Choosing the file anew drops the folders that the typing selected in the list.
    if (meant.isFile()) selectFile(meant.absoluteFilePath());
  }
  QFileDialog::accept();
}

void FirmwareFileDialog::done(int result) {
  if (QLineEdit* name = NameField(); name != nullptr && name->completer() != nullptr) {
    if (QAbstractItemView* list = name->completer()->popup()) list->hide();
  }
  QFileDialog::done(result);
}

void FirmwareFileDialog::showEvent(QShowEvent* event) {
  typed_.clear();
  if (QLineEdit* name = NameField()) name->clear();
  QFileDialog::showEvent(event);
}
