#pragma once

#include <memory>
#include <string>

#include <QString>
#include <QTemporaryDir>

class TForm1;

// Makes a fresh temporary folder the current folder for a scope, so that the
// settings file a form writes lands there; the previous folder comes back after.
class ScopedCurrentFolder {
 public:
  ScopedCurrentFolder();
  ~ScopedCurrentFolder();
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

  bool IsValid() const { return folder_.isValid(); }
  QString Path() const { return folder_.path(); }
  QString FilePath(const QString& name) const { return folder_.filePath(name); }
  // Changes into a sub folder (created) of the temporary folder.
  bool Enter(const QString& relative);

 private:
  QString previous_;
  QTemporaryDir folder_;
};

// Shows the form and waits until it is the active window (its first activation).
bool ShowAndActivate(TForm1& form);

// Reads a "StartUp" key of the settings file in folder; def when it is missing.
int ReadStartUp(const QString& folder, const char* key, int def);
// Writes both "StartUp" keys of the settings file in folder.
void WriteStartUp(const QString& folder, int left, int top);
