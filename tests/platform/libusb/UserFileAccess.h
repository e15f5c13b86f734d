#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Takes away, for the calling thread only, root's licence to open any file, so
// that a device node's mode bits count as they do for a user; restored when
// the scope ends. A no-op for a user, whom the mode bits bind anyway.
class UserFileAccess {
 public:
  UserFileAccess() {
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    restore_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~UserFileAccess() {
    if (restore_) syscall(SYS_capset, &header_, saved_);
  }
  UserFileAccess(const UserFileAccess&) = delete;
  UserFileAccess& operator=(const UserFileAccess&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool restore_ = false;
};
