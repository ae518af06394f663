#pragma once
// TOwnFileRightsOnly: for its lifetime the calling thread meets the file modes as any
// account does, also when the tests run as root. Root passes every mode check through
// the capabilities that override them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH,
// CAP_FOWNER); these leave the thread's effective set and come back at the end. Linux
// keeps capabilities per thread, so other threads of the test program keep theirs, and
// nothing outside the process changes (no chattr, no mount). Without those capabilities
// (tests run by a plain account) the modes hold anyway and nothing is changed.
//
// A test makes a removal fail for real with it: a folder of mode 0555 keeps its entries.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class TOwnFileRightsOnly {
public:
  TOwnFileRightsOnly() {
    FHeader.version = _LINUX_CAPABILITY_VERSION_3;
    FHeader.pid = 0;  // the calling thread
    if (syscall(SYS_capget, &FHeader, FSaved) != 0) {
      ADD_FAILURE() << "capget failed";
      return;
    }
    __user_cap_data_struct dropped[2] = {FSaved[0], FSaved[1]};
    dropped[0].effective &= ~(Bit(CAP_DAC_OVERRIDE) | Bit(CAP_DAC_READ_SEARCH) | Bit(CAP_FOWNER));
    if (syscall(SYS_capset, &FHeader, dropped) != 0) {
      ADD_FAILURE() << "capset failed";
      return;
    }
    FDropped = true;
  }
  ~TOwnFileRightsOnly() {
    if (FDropped && syscall(SYS_capset, &FHeader, FSaved) != 0) ADD_FAILURE() << "the capabilities did not come back";
  }
  TOwnFileRightsOnly(const TOwnFileRightsOnly&) = delete;
  TOwnFileRightsOnly& operator=(const TOwnFileRightsOnly&) = delete;

private:
  static unsigned Bit(int capability) { return 1u << capability; }

  __user_cap_header_struct FHeader{};
  __user_cap_data_struct FSaved[2]{};
  bool FDropped = false;
};
