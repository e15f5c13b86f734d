#pragma once

#include "app/common/ProductionController.h"
#include "app/common/WindowController.h"

// The event handlers the skins raise outside a button press, under the
// components' designer names; each hands the event to the window's
// controller, whatever the toolkit that raised it. A button press goes to
// WindowController::Press with the button's name.
class FormHandlers {
 public:
  virtual ~FormHandlers() = default;

  void FormActivate() {
    Controller().Start();
    if (ProductionController* page = Production()) page->Start();
  }
  // Abort, raised by a signal as by its button.
  void BitBtn6Click() { Controller().Press("BitBtn6"); }
  void Memo1Change() { Controller().LogChanged(); }
  // The production page's.
  void BitBtn7Click() { Press("BitBtn7"); }
  void BitBtn8Click() { Press("BitBtn8"); }
  void BitBtn9Click() { Press("BitBtn9"); }
  void BitBtn10Click() { Press("BitBtn10"); }

 protected:
  virtual WindowController& Controller() = 0;
  // The production page's controller; none in a window without the page.
  virtual ProductionController* Production() { return nullptr; }

 private:
  void Press(const char* button) {
    if (ProductionController* page = Production()) page->Press(button);
  }
};
