// Sees every open of a device node: inotify reports IN_OPEN for device
// files too, whoever opens them. Tells that a device was never opened.
#pragma once

#include <string>

class OpenWatch
{
public:
    explicit OpenWatch(const std::string &path);
    ~OpenWatch();
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    bool armed() const { return wd_ >= 0; }
    int opens();  // opens seen since the watch was set

private:
    int fd_ = -1;
    int wd_ = -1;
    int opens_ = 0;
};
