#include "app/qt/FormFont.h"

#include <QFile>
#include <QFontDatabase>
#include <QString>

#include "app/common/FormTable.h"

namespace {

// The form's font as its description gives it: a negative height is the pixel size.
const int kFontPixelSize = -MainForm().font.height;
const char* const kFamily = MainForm().font.family;
// Debian's fonts-wine installs Tahoma outside fontconfig's folders.
const char* const kWineTahoma = "/usr/share/wine/fonts/tahoma.ttf";

QString FormFontFamily() {
  const QString tahoma = QString::fromLatin1(kFamily);
  if (QFontDatabase::families().contains(tahoma)) return tahoma;
  const QString file = QString::fromLatin1(kWineTahoma);
  if (QFile::exists(file) && QFontDatabase::addApplicationFont(file) >= 0 &&
      QFontDatabase::families().contains(tahoma)) {
    return tahoma;
  }
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

}  // namespace

QFont FormFont() {
  static const QString family = FormFontFamily();
  QFont font(family);
  font.setPixelSize(kFontPixelSize);
  return font;
}
