#pragma once

// The simulated bus a station test runs on: devices plugged in and pulled out
// by slot number, each slot keeping its firmware model across plugs (the same
// unit comes back), every job on the one thread-safe platform.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bootloader/Requests.h"
#include "sim/SimPlatform.h"
#include "station/Station.h"

class SimStationBus {
 public:
  explicit SimStationBus(Clock& clock) : clock_(clock), sim(clock) { sim.SetRequestLatencyMs(1); }

  static std::string SlotName(int i) { return "\\\\?\\sim#vela#" + std::to_string(i); }

  // A device at slot i with the serial given (empty: none); its DSP erase
  // takes 1.5 s. Any thread, also while the station runs.
  std::size_t Plug(int i, const std::string& serial) {
    SimDeviceSpec spec;
    spec.path = SlotName(i);
    std::shared_ptr<BootloaderFirmware> fw;
    {
      std::lock_guard lock(mutex_);
      auto found = firmware_.find(i);
      if (found == firmware_.end()) {
        auto made = std::make_shared<BootloaderFirmware>(clock_);
        made->SetDetails(BootloaderFirmware::DetailsWithSerial(serial));
        BootloaderFirmware::EraseBehaviour erase;
        erase.durationMs = 1500;
        made->SetEraseBehaviour(Processor::kDsp, erase);
        found = firmware_.emplace(i, made).first;
      }
      fw = found->second;
    }
    spec.firmware = fw;
    const std::size_t index = sim.AddDevice(spec);
    std::lock_guard lock(mutex_);
    index_[i] = index;
    return index;
  }
  void Unplug(int i) {
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      index = index_.at(i);
    }
    sim.UnplugDevice(index);
  }
  BootloaderFirmware& Fw(int i) {
    std::lock_guard lock(mutex_);
    return *firmware_.at(i);
  }

  StationBus Bus() {
    StationBus bus;
    bus.watcher = &sim;
    bus.platformForJob = [this] { return std::shared_ptr<DevicePlatform>(&sim, [](auto*) {}); };
    return bus;
  }

 private:
  Clock& clock_;
  std::mutex mutex_;
  std::map<int, std::shared_ptr<BootloaderFirmware>> firmware_;  // guarded by mutex_
  std::map<int, std::size_t> index_;                             // guarded by mutex_

 public:
  SimPlatform sim;
};
