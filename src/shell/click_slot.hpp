// The tray menu's click hand-over: one action at a time. A click offered while an action is
// waiting or running is dropped, so two quick "Imprimir prueba" print once.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tv {

class ClickSlot {
public:
    // False (and the click is dropped) while an action is pending or running.
    bool offer(unsigned item);
    // Waits for the next click and marks the slot busy until finished(); 0 once closed.
    unsigned take();
    void finished();
    // Refuses every later click and ends the wait of take(): the click task can then be joined.
    void close();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    unsigned pending_ = 0;
    bool busy_ = false;
    bool closed_ = false;
};

} // namespace tv
