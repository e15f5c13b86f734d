#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "app/common/ProductionController.h"

class TForm1;

// The production page's controls as its controller sees them: the choices,
// the table of slots, the labels, the enable states (of the first page's job
// buttons too), the question box, and the wake-up from the station's threads
// onto the UI thread.
class QtProductionSkin final : public ProductionSkin {
 public:
  explicit QtProductionSkin(TForm1& form) : form_(form) {}

  ProductionChoices ShownChoices() const override;
  void ShowChoices(const ProductionChoices& choices) override;
  void ShowSlots(const std::vector<SlotRow>& rows) override;
  void ShowText(const char* label, const std::string& text) override;
  void SetEnabled(const char* name, bool enabled) override;
  void RequestRefresh() override;
  bool Ask(const std::string& question) override;

  // The UI thread's side of RequestRefresh.
  void RefreshNow();

 private:
  TForm1& form_;
  std::atomic<bool> refreshPending_{false};
};
