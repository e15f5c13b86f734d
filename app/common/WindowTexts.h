#pragma once

#include <cstdint>

// Texts of the window that both toolkits show or write.
// The file dialog's filters: packages and raw images first, raw images alone.
inline constexpr char kOpenDialogFirmwareFilterName[] = "Firmware (*.vfw *.bin)";
inline constexpr char kOpenDialogFirmwareFilterPattern[] = "*.VFW;*.BIN";
inline constexpr char kOpenDialogFilterName[] = "BIN Files (*.bin)";
inline constexpr char kOpenDialogFilterPattern[] = "*.BIN";
inline constexpr char kLogOpenFile[] = "Open file...";
inline constexpr char kLogCancelled[] = "Cancelled.\r\n";
inline constexpr char kSettingsFileName[] = "VelaManager.ini";
inline constexpr char kSettingsSection[] = "StartUp";
inline constexpr int kDefaultWindowPosition = 100;
// The pause after each change of the log, in milliseconds.
inline constexpr std::uint32_t kLogPauseMs = 100;
