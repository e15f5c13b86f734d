/*
 * Gives the window tests a temporary current folder that is left again at the end of the scope,
 * and passes their form and settings requests on to Qt and to the string-based settings helpers.
 */
#include "tests/app/FormTestSupport.h"

#include <QDir>
#include <QtTest>

#include "app/qt/Unit1.h"
#include "tests/app/StartUpSettings.h"

ScopedCurrentFolder::ScopedCurrentFolder() : previous_(QDir::currentPath()) {
  // If the temporary folder could not be made, the current folder stays as it was, so callers
  // check IsValid() first.
  if (folder_.isValid()) QDir::setCurrent(folder_.path());
}

// This body runs before the members are destroyed, so the process has left the temporary folder by
// the time QTemporaryDir removes it.
ScopedCurrentFolder::~ScopedCurrentFolder() {
  QDir::setCurrent(previous_);
}

bool ScopedCurrentFolder::Enter(const QString& relative) {
  QDir dir(folder_.path());
  if (!dir.mkpath(relative)) return false;
  // Changing folder step by step keeps each path short, however deep the target.
  bool ok = QDir::setCurrent(folder_.path());
  for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    // After one failed step the rest are skipped; otherwise a later part would be resolved against
    // the wrong folder.
    ok = ok && QDir::setCurrent(part);
  }
  return ok;
}

bool ShowAndActivate(TForm1& form) {
  form.show();
  form.activateWindow();
  return QTest::qWaitForWindowActive(&form);
}

int ReadStartUp(const QString& folder, const char* key, int def) {
  return ReadStartUpIn(folder.toStdString(), key, def);
}

void WriteStartUp(const QString& folder, int left, int top) {
  WriteStartUpIn(folder.toStdString(), left, top);
}
