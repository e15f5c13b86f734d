#include "app/qt/QtProductionSkin.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QSignalBlocker>
#include <QTableWidget>

#include "app/qt/Unit1.h"

namespace {

QString LocalText(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string LocalString(const QString& text) {
  return text.toLocal8Bit().toStdString();
}

void SetCell(QTableWidget& table, int row, int column, const QString& text) {
  QTableWidgetItem* item = table.item(row, column);
  if (item == nullptr) {
    table.setItem(row, column, new QTableWidgetItem(text));
  } else if (item->text() != text) {
    item->setText(text);
  }
}

}  // namespace

ProductionChoices QtProductionSkin::ShownChoices() const {
  ProductionChoices choices;
  choices.image = LocalString(form_.Edit2->text());
  choices.processor = form_.ComboBox1->currentIndex() < 0 ? 0 : form_.ComboBox1->currentIndex();
  choices.newOnly = form_.CheckBox1->isChecked();
  choices.uniqueSerials = form_.CheckBox2->isChecked();
  choices.count = LocalString(form_.Edit3->text());
  return choices;
}

void QtProductionSkin::ShowChoices(const ProductionChoices& choices) {
  // Shown, not changed by the person: nothing is saved again.
  const QSignalBlocker combo(form_.ComboBox1);
  const QSignalBlocker first(form_.CheckBox1);
  const QSignalBlocker second(form_.CheckBox2);
  const QSignalBlocker count(form_.Edit3);
  form_.Edit2->setText(LocalText(choices.image));
  form_.ComboBox1->setCurrentIndex(choices.processor);
  form_.CheckBox1->setChecked(choices.newOnly);
  form_.CheckBox2->setChecked(choices.uniqueSerials);
  form_.Edit3->setText(LocalText(choices.count));
}

void QtProductionSkin::ShowSlots(const std::vector<SlotRow>& rows) {
  QTableWidget& table = *form_.ListView1;
  table.setRowCount(static_cast<int>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SlotRow& r = rows[i];
    const int row = static_cast<int>(i);
    SetCell(table, row, 0, LocalText(r.slot));
    SetCell(table, row, 1, LocalText(r.serial));
    SetCell(table, row, 2, LocalText(r.step));
    SetCell(table, row, 3, r.percent < 0 ? QString() : QString::number(r.percent) + u'%');
    SetCell(table, row, 4, LocalText(r.result));
  }
}

void QtProductionSkin::ShowText(const char* label, const std::string& text) {
  if (auto* shown = form_.findChild<QLabel*>(QString::fromLatin1(label))) {
    shown->setText(LocalText(text));
  }
}

void QtProductionSkin::SetEnabled(const char* name, bool enabled) {
  if (auto* control = form_.findChild<QWidget*>(QString::fromLatin1(name))) {
    control->setEnabled(enabled);
  }
}

void QtProductionSkin::RequestRefresh() {
  // One wake-up at a time: the refresh shows everything that came meanwhile.
  // Only a bare wake-up goes through the toolkit's event queue (nothing made on
  // this thread is read on the UI thread but through the view's own lock).
  if (refreshPending_.exchange(true)) return;
  QMetaObject::invokeMethod(&form_, "RefreshProductionPage", Qt::QueuedConnection);
}

void QtProductionSkin::RefreshNow() {
  refreshPending_.store(false);
  form_.production_.Refresh();
}

bool QtProductionSkin::Ask(const std::string& question) {
  return form_.ask_(LocalText(question));
}
