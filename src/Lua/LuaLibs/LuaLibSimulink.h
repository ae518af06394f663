#pragma once
// The module "simulink": a run steps together with a co-simulation peer through the
// shared record "TolmBlock2" (layout: SimulinkGlue.h) and two named events, ping (the
// run signals) and pong (the peer signals). config lays out the ports; per step the run
// calls output, sendPing, recvPong and input. Errors of config, output and recvPong
// follow the stopOnError rule.
//
// On Linux the record is a POSIX shared-memory object and the events are named POSIX
// semaphores. Their names carry the user id, so that users never meet: "/TolmBlock2.<uid>",
// "/TolmBlock2Ping.<uid>" and "/TolmBlock2Pong.<uid>". The environment variable
// VELA_SIMULINK_NAME (letters, digits, '_' and '-', at most 64) replaces "TolmBlock2"
// in all three, so that two co-simulations of one user can run side by side. The
// objects are made with mode 0600; ones that belong to another user or are open to
// others are refused.
//
// The record and the events exist once per process: the first library object creates
// them, the last one zeroes the record and removes them. When they cannot be created
// every function fails with the reason.

#include "Lua/LuaLibrary.h"

class TLuaLibSimulink : public TLuaLibrary {
public:
  TLuaLibSimulink();
  ~TLuaLibSimulink() override;
  // Puts "simulink" into package.preload.
  void Open(lua_State* L) override;
};
