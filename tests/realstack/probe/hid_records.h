// What the real hidapi lists for the lens's ids, for waiting on the USB
// host after a plug or unplug and for telling the devices apart.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct HidRecord {
    std::string path;
    std::string manufacturer;
    std::string product;
    std::string serial;
};

std::vector<HidRecord> list_lens_records();
// Polls the enumeration until `done` holds; false after timeout_ms.
bool wait_for_records(const std::function<bool(const std::vector<HidRecord> &)> &done,
                      int timeout_ms);
std::string describe_records(const std::vector<HidRecord> &records);
