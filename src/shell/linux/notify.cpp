// Desktop notifications over sd-bus.
#include "shell/linux/notify.hpp"

#include "core/markup.hpp"

#include <cstdint>
#include <systemd/sd-bus.h>

namespace tv {

namespace {

constexpr std::uint64_t answerLimitUsec = 5'000'000;

int appendNotify(sd_bus_message* m, const std::string& body) {
    int r = sd_bus_message_append(m, "susss", "Tavelo Varno", 0u, "tavelo-varno", "Tavelo Varno",
                                  body.c_str());
    if (r < 0) return r;
    if ((r = sd_bus_message_append(m, "as", 0)) < 0) return r;
    if ((r = sd_bus_message_append(m, "a{sv}", 1, "desktop-entry", "s", "tavelo-varno")) < 0)
        return r;
    return sd_bus_message_append(m, "i", -1);
}

} // namespace

bool notifyDesktop(const std::string& text) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error err{}; // SD_BUS_ERROR_NULL, without the C compound literal
    int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.Notifications",
                                           "/org/freedesktop/Notifications",
                                           "org.freedesktop.Notifications", "Notify");
    // The body may carry markup: an error text (a CUPS message, a device path) must show as
    // written.
    if (r >= 0) r = appendNotify(call, htmlEscape(text));
    if (r >= 0) r = sd_bus_call(bus, call, answerLimitUsec, &err, &reply);
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}

} // namespace tv
