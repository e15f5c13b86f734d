#pragma once

// Texts that more than one job, or a job and a front end, write or read.
inline constexpr char kLogSeparator[] = "---------------------------------------------------\r\n";
inline constexpr char kLogShortSeparator[] = "---------------------\r\n";
inline constexpr char kLogDone[] = "Done.\r\n";
inline constexpr char kLogError[] = "Error!\r\n";
inline constexpr char kLogUserAbort[] = "User abort.\r\n";
// Detect's line for an identity record that does not name the bootloader.
inline constexpr char kLogIncorrectDevice[] = "Incorrect device, exit!\r\n";
inline constexpr char kLogConnect[] = "Trying to establish connection...";
inline constexpr char kLogRestart[] = "Restart to normal mode...";
// The steps during which the progress bar runs.
inline constexpr char kLogEraseWait[] = "Waiting erase completion...";
inline constexpr char kLogWriteFirmware[] = "Write firmware...";
