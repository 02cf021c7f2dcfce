// App.
#include "core/app.hpp"

#include "core/log.hpp"

#include <algorithm>
#include <thread>

namespace tv {

void Hook::set(std::function<void()> fn) {
    auto p = fn ? std::make_shared<const std::function<void()>>(std::move(fn)) : nullptr;
    std::lock_guard lock(mu_);
    fn_ = std::move(p);
}

std::function<void()> Hook::get() const {
    std::lock_guard lock(mu_);
    return fn_ ? *fn_ : std::function<void()>{};
}

bool Hook::call() const {
    std::shared_ptr<const std::function<void()>> fn;
    {
        std::lock_guard lock(mu_);
        fn = fn_;
    }
    if (!fn) return false;
    (*fn)();
    return true;
}

App::App(Config config, std::string configPath, std::string token, std::string secret,
         std::string server)
    : cfg(std::move(config)), cfgPath(std::move(configPath)), uiToken(std::move(token)),
      ipcSecret(std::move(secret)), serverURL(std::move(server)) {}

void App::changed() {
    changeCount.fetch_add(1, std::memory_order_acq_rel);
    if (auto fn = onChange.get()) std::thread(std::move(fn)).detach();
    std::lock_guard lock(subMu);
    for (const auto& s : subs)
        s->raise();
}

void App::setConn(const std::string& word, const std::string& detail, const std::string& reason,
                  const std::string& advice) {
    bool differs;
    {
        std::lock_guard lock(mu);
        const bool offline = word == "offline";
        const std::string& why = offline ? reason : std::string();
        const std::string& todo = offline ? advice : std::string();
        differs = word != conn || detail != connErr || why != connReason || todo != connAdvice;
        conn = word;
        connErr = detail;
        connReason = why;
        connAdvice = todo;
    }
    if (differs) changed();
}

void App::addLog(JobLog entry) {
    {
        std::lock_guard lock(mu);
        std::vector<JobLog> next;
        next.reserve(maxRecent);
        next.push_back(std::move(entry));
        for (auto& old : recent) {
            if (next.size() == maxRecent) break;
            next.push_back(old);
        }
        recent = std::move(next);
    }
    changed();
}

bool App::paired() {
    std::lock_guard lock(mu);
    return !cfg.Token.empty();
}

std::string App::currentPrinter() {
    std::lock_guard lock(mu);
    return cfg.Printer;
}

std::int64_t App::drawerPin() {
    std::lock_guard lock(mu);
    return cfg.DrawerPin;
}

void App::saveLocked() {
    if (auto r = saveConfig(cfgPath, cfg); !r) logLine("guardar configuración: " + r.error().text);
}

void App::kick() {
    wakeWork.raise();
}

std::shared_ptr<OneSlotSignal> App::subscribe(std::function<void()> notify) {
    auto sub = std::make_shared<OneSlotSignal>();
    sub->setNotify(std::move(notify));
    std::lock_guard lock(subMu);
    subs.push_back(sub);
    return sub;
}

void App::unsubscribe(const std::shared_ptr<OneSlotSignal>& sub) {
    std::lock_guard lock(subMu);
    std::erase(subs, sub);
}

} // namespace tv
