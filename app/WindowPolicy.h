#pragma once

#include <string>
#include <vector>

#include "app/WindowOptions.h"
#include "jobs/UpdatePolicy.h"

// Settings of the window programs' package policy, in the settings file's
// section "Packages": "TrustedKey" names the user's own minisign public key
// file, "RequireSigned" 1 refuses raw images.
inline constexpr char kPackagesSection[] = "Packages";
inline constexpr char kTrustedKeySetting[] = "TrustedKey";
inline constexpr char kRequireSignedSetting[] = "RequireSigned";

// The journal of the window's updates, in the section "Records": "Journal"
// names its file (empty: the user's own, records/Journal.h), "none" keeps none.
inline constexpr char kRecordsSection[] = "Records";
inline constexpr char kJournalSetting[] = "Journal";
// "Database": the line's database, an ODBC connection string (its password in
// a password file, never in the settings).
inline constexpr char kDatabaseSetting[] = "Database";

// The journal the settings file chooses ("" for none).
std::string WindowJournalPath(const std::string& settingsFile);
// The line's database the settings file names ("" for none).
std::string WindowDatabase(const std::string& settingsFile);

// The window programs' update policy from the installed keys folder, the
// settings file and the start options, with one line for each key file that
// could not be used; a --trusted-key among them is the caller's usage error,
// the others are left out. Every request the window posts carries the policy.
struct PolicyProblems {
  std::vector<std::string> fromOptions;
  std::vector<std::string> fromSettings;
};
struct WindowPolicy {
  UpdatePolicy policy;
  PolicyProblems problems;
};
WindowPolicy ReadWindowPolicy(const WindowOptions& options, const std::string& settingsFile);
