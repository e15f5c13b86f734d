#pragma once

// Asks the system not to sleep while held, for the thread that holds it (the UI
// thread): an update cut by a suspend leaves a processor without firmware.
class KeepAwake {
 public:
  KeepAwake() = default;
  ~KeepAwake() { Hold(false); }
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  // Takes (true) or gives back (false) the request; repeats change nothing.
  void Hold(bool hold);
  bool Held() const { return held_; }

 private:
  bool held_ = false;
};
