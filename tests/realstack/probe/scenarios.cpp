/*
 * A fixed table pairs each scenario's name with the function that runs it, built on the first call
 * and shared by reference afterwards.
 */
#include "scenarios.h"

const std::vector<Scenario> &all_scenarios()
{
    static const std::vector<Scenario> list = {
        {"identify", scenario_identify},
        {"update_r", scenario_update_r},
        {"update_s", scenario_update_s},
        {"unplug_write", scenario_unplug_write},
        {"unplug_read", scenario_unplug_read},
        {"no_ack", scenario_no_ack},
        {"bad_ack", scenario_bad_ack},
        {"late_reply", scenario_late_reply},
    };
    return list;
}
