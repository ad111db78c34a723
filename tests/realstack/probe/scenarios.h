// The end-to-end scenarios: each plugs the emulated devices in afresh,
// drives a new engine through the real hidapi and records what failed.
#pragma once

#include "check.h"
#include "scenario_env.h"

#include <string>
#include <vector>

struct Scenario {
    std::string name;
    void (*run)(Env &env, Check &c);
};

const std::vector<Scenario> &all_scenarios();

void scenario_identify(Env &env, Check &c);
void scenario_update_r(Env &env, Check &c);
void scenario_update_s(Env &env, Check &c);
void scenario_unplug_write(Env &env, Check &c);
void scenario_unplug_read(Env &env, Check &c);
void scenario_no_ack(Env &env, Check &c);
void scenario_bad_ack(Env &env, Check &c);
void scenario_late_reply(Env &env, Check &c);
