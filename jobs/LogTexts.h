#pragma once

// Texts that more than one job writes to the log.
inline constexpr char kLogSeparator[] = "---------------------------------------------------\r\n";
inline constexpr char kLogShortSeparator[] = "---------------------\r\n";
inline constexpr char kLogDone[] = "Done.\r\n";
inline constexpr char kLogError[] = "Error!\r\n";
