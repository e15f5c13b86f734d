#include "app/qt/FirmwareFileDialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>

namespace {

// The toolkit's file dialog keeps its history in a settings file of its own
// (~/.config/QtProject.conf), read when a dialog is made and written when one
// goes, opened or not. The window's only configuration is VelaManager.ini: the
// toolkit's settings are pointed at a folder that cannot exist (below a
// character device), so they are never read and every write fails harmlessly.
QWidget* WithoutToolkitSettings(QWidget* parent) {
  static const bool redirected = [] {
    const QString nowhere = QStringLiteral("/dev/null/vela-manager-keeps-no-toolkit-settings");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
    return true;
  }();
  static_cast<void>(redirected);
  return parent;
}

}  // namespace

FirmwareFileDialog::FirmwareFileDialog(QWidget* parent)
    : QFileDialog(WithoutToolkitSettings(parent)) {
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
