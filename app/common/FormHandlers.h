#pragma once

#include "app/common/WindowController.h"

// The event handlers every main window has, under the components' designer
// names; each hands the event to the window's controller, whatever the
// toolkit that raised it.
class FormHandlers {
 public:
  virtual ~FormHandlers() = default;

  void FormActivate() { Controller().Start(); }
  void BitBtn1Click() { Controller().Press("BitBtn1"); }
  void BitBtn2Click() { Controller().Press("BitBtn2"); }
  void BitBtn3Click() { Controller().Press("BitBtn3"); }
  void BitBtn4Click() { Controller().Press("BitBtn4"); }
  void BitBtn5Click() { Controller().Press("BitBtn5"); }
  void BitBtn6Click() { Controller().Press("BitBtn6"); }
  void Memo1Change() { Controller().LogChanged(); }

 protected:
  virtual WindowController& Controller() = 0;
};
