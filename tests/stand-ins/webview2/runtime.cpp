// A stand-in for the embedded browser runtime, for tests only (never shipped). Installed where
// the real runtime's installer puts it, Microsoft's loader finds and loads it; it answers the
// agent's calls on the environment, controller, view and
// settings objects with real reference counts, delivers every completion later through the
// calling thread's message loop (never inside the call), fetches the page for real over HTTP,
// and writes every call with its arguments to the file named by TV_WEBVIEW_LOG.
//
// TV_WEBVIEW_FAIL picks a failure:
//   environment:0x80070005  environment creation completes with that result
//   first-fails:0x80004005  the process's first environment creation does, the next ones work
//   environment-hangs       environment creation never completes
//   controller              controller creation completes with E_FAIL
//   controller-first-fails  the process's first controller creation does, the next ones work
//                           (Microsoft's loader retries a failed environment on its own)
//   controller-hangs        controller creation never completes
//   navigation-hangs        Navigate never completes
//   navigation-fails        Navigate completes without success
//   browser-exits:3         3 s after the process's first controller, its browser process ends
//   renderer-exits:3        3 s after the process's first controller, the page's renderer ends
//   browser-and-renderer-exit:3   both, one right after the other (two events in one go)
//
// It refuses what the real runtime refuses, writing "violation: ..." to the call log: a
// completion handler that does not answer to its own interface, a call from another thread than
// the one that created the environment or from outside a single-threaded apartment, a
// background colour that is neither opaque nor transparent, an address that is not absolute.
//
// What it shows in the window: the address asked for, the answer and the page's title, painted
// on the view's background colour.
#include "interfaces.hpp"

#include <objbase.h>

#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// External linkage throughout, for the same reason as the agent's own declarations.
namespace tv::standin {

using namespace tv::standin::com;

// Unset, empty and too long all give an empty string. When the value does not fit, the system
// returns the size it needs instead of the length copied, so 1024 or more means the buffer holds
// nothing usable; the longest value accepted has 1023 characters.
std::wstring envText(const wchar_t* name) {
    wchar_t buf[1024];
    DWORD n = GetEnvironmentVariableW(name, buf, 1024);
    return n > 0 && n < 1024 ? std::wstring(buf, n) : std::wstring();
}

// The first conversion only measures, the second fills. Lengths are passed explicitly, so no
// terminator is counted: one wide "ñ" gives 2 bytes. Empty input returns early because the system
// call treats a length of zero as an error.
std::string utf8(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::wstring wide(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// Lines come from the fetch threads as well as from the thread that runs the message loop; the
// lock keeps opening, appending and closing in one piece.
std::mutex logMu;

// One line per call, appended and closed at once so that a test reads it while we run.
void note(const std::string& line) {
    std::wstring path = envText(L"TV_WEBVIEW_LOG");
    if (path.empty()) return;
    std::lock_guard lock(logMu);
    // Append access without general write access puts the data at the end of the file whatever its
    // length has become. The sharing flags let a test hold the file open at the same time.
    HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    std::string text = line + "\n";
    DWORD wrote = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
    CloseHandle(f);
}

// Read afresh at each use and not cached, so changing the variable inside the running process
// affects the next decision taken.
std::string failure() {
    return utf8(envText(L"TV_WEBVIEW_FAIL"));
}

// The number after "mode:" when the failure is that mode, else -1.
long long failureArgument(const std::string& mode) {
    std::string f = failure();
    // The colon is part of the match, so "environment" does not take "environment-hangs" for its
    // own, and matching at the start keeps "first-fails" apart from "controller-first-fails".
    if (!f.starts_with(mode + ":")) return -1;
    // Base 0 accepts both notations: "environment:0x80070005" gives 2147942405 and
    // "browser-exits:3" gives 3. The wide type keeps result codes with the top bit set positive,
    // which leaves -1 free to mean another mode. The text after the colon has to be a number, as
    // the conversion throws otherwise.
    return static_cast<long long>(std::stoull(f.substr(mode.size() + 1), nullptr, 0));
}

// Counted per process in its environment, which outlives a loader that unloads this library.
int countInProcess(const wchar_t* name) {
    std::wstring was = envText(name);
    // The first call for a name returns 1, the next 2, which is what the callers compare against
    // to fail only the first attempt. Each name is a counter of its own.
    int n = was.empty() ? 1 : std::stoi(was) + 1;
    SetEnvironmentVariableW(name, std::to_wstring(n).c_str());
    return n;
}

// Set when an environment request has passed its checks. Zero is no thread's id, so before that no
// call counts as coming from the right thread.
DWORD creatorThread = 0;

// Calls on the environment's objects come on the thread that created it.
bool onCreatorThread(const char* call) {
    // The caller turns false into RPC_E_WRONG_THREAD and leaves its state and window untouched.
    if (GetCurrentThreadId() == creatorThread) return true;
    note(std::string("violation: ") + call + " on another thread");
    return false;
}

// A completion or event handler answers to its own interface, as the runtime asks it to.
bool answersTo(IUnknown* handler, const GUID& iid, const char* what) {
    // A successful query adds a reference. It is given back at once, since only the answer
    // matters; whoever stores the handler adds a reference of its own.
    void* got = nullptr;
    if (FAILED(handler->QueryInterface(iid, &got)) || !got) {
        note(std::string("violation: the ") + what + " handler does not answer to its interface");
        return false;
    }
    static_cast<IUnknown*>(got)->Release();
    return true;
}

// ---- later, on the creating thread's message loop ----

constexpr UINT wmRun = WM_APP + 77;
// A window receives its messages on the thread that created it, and that is what carries work from
// a fetch thread back to the loop.
HWND dispatcher = nullptr;

LRESULT CALLBACK dispatchProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == wmRun) {
        // The message owns the function object that later() allocated, so it is run once and then
        // freed here. Sending this message from elsewhere without such an object would break that.
        auto* fn = reinterpret_cast<std::function<void()>*>(lp);
        (*fn)();
        delete fn;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void makeDispatcher() {
    // One window serves the whole process; further environments reuse it.
    if (dispatcher) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = dispatchProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TaveloStandInDispatch";
    RegisterClassExW(&wc);
    // A message-only window: it is never shown and gets no broadcasts, but it does have a place in
    // the thread's queue.
    dispatcher = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 wc.hInstance, nullptr);
}

// From any thread: runs fn on the thread that made the environment, from its message loop.
void later(std::function<void()> fn) {
    // Posting returns immediately, so fn cannot run inside the call that schedules it. It waits
    // until the thread takes messages from its queue; if that thread stops doing so, the
    // completion does not arrive.
    PostMessageW(dispatcher, wmRun, 0,
                 reinterpret_cast<LPARAM>(new std::function<void()>(std::move(fn))));
}

// ---- reference counting ----

template <class Interface> class Counted : public Interface {
public:
    // The identities listed are the ones QueryInterface grants besides IUnknown. The new object
    // starts with one reference, which belongs to whoever created it and has to be released by
    // them.
    explicit Counted(const char* name, std::vector<GUID> iids)
        : name_(name), iids_(std::move(iids)) {}
    // Lets a test see a leak: an object whose reference was not given back leaves no "destroyed"
    // line in the log.
    virtual ~Counted() { note(std::string("destroyed ") + name_); }
    // Every identity known is answered with the same pointer. That is right only while Interface
    // is a single chain of inheritance, where base and derived share one vtable; unrelated
    // interfaces would need a cast for each identity.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        bool known = IsEqualGUID(riid, IID_IUnknown);
        for (const GUID& g : iids_)
            known = known || IsEqualGUID(riid, g);
        if (!known) {
            *out = nullptr;
            // COM expects the output to be null on refusal, so that a caller testing the pointer
            // alone is not misled.
            return E_NOINTERFACE;
        }
        *out = static_cast<Interface*>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object, refs_ included, may be gone by the time
        // it is returned.
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

private:
    // Held as a pointer without a copy, so it has to outlive the object; the classes here pass
    // string literals.
    const char* name_;
    std::vector<GUID> iids_;
    std::atomic<ULONG> refs_{1};
};

// Fills a placeholder of the interface with a refusal. A slot left out keeps the class abstract,
// and a number the interface does not have fails on "override", so a mismatch between the two
// lists shows at compile time.
#define STANDIN_SLOT(n)                                                                            \
    HRESULT STDMETHODCALLTYPE unused##n() override {                                               \
        return E_NOTIMPL;                                                                          \
    }

std::string onOff(BOOL b) {
    return b ? "1" : "0";
}

// The values are not stored: their only effect is the line in the log, which is where a test
// checks how the agent configured the view.
class Settings final : public Counted<ICoreWebView2Settings5> {
public:
    Settings() : Counted("Settings", {iidSettings, iidSettings3, iidSettings5}) {}
    STANDIN_SLOT(0)
    STANDIN_SLOT(1)
    STANDIN_SLOT(2)
    STANDIN_SLOT(3)
    STANDIN_SLOT(4)
    STANDIN_SLOT(5)
    STANDIN_SLOT(6)
    STANDIN_SLOT(8)
    STANDIN_SLOT(10)
    STANDIN_SLOT(12)
    STANDIN_SLOT(13)
    STANDIN_SLOT(14)
    STANDIN_SLOT(16)
    STANDIN_SLOT(17)
    STANDIN_SLOT(18)
    STANDIN_SLOT(19)
    STANDIN_SLOT(20)
    STANDIN_SLOT(22)
    STANDIN_SLOT(23)
    STANDIN_SLOT(24)
    STANDIN_SLOT(25)
    STANDIN_SLOT(26)
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL b) override {
        note("put_IsStatusBarEnabled " + onOff(b));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL b) override {
        note("put_AreDevToolsEnabled " + onOff(b));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL b) override {
        note("put_AreDefaultContextMenusEnabled " + onOff(b));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL b) override {
        note("put_IsZoomControlEnabled " + onOff(b));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL b) override {
        note("put_AreBrowserAcceleratorKeysEnabled " + onOff(b));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL b) override {
        note("put_IsPinchZoomEnabled " + onOff(b));
        return S_OK;
    }
};

// Made for one completion and shared by all its handlers. The view drops the creating reference
// after the last of them has run.
class NavigationArgs final : public Counted<ICoreWebView2NavigationCompletedEventArgs> {
public:
    NavigationArgs(bool ok, std::uint64_t id)
        : Counted("NavigationArgs", {iidNavigationCompletedArgs}), ok_(ok), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
        *out = ok_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* out) override {
        *out = ok_ ? 0 : 1; // 1: unknown error
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(std::uint64_t* out) override {
        *out = id_;
        return S_OK;
    }

private:
    bool ok_;
    std::uint64_t id_;
};

// What the view shows, kept by the view's window.
struct Page {
    std::wstring address;
    std::wstring answer;
    std::wstring title;
    // White until the host sets a colour, the same white the painting falls back to when there is
    // no page.
    COLORREF background = RGB(255, 255, 255);
};

// An empty error means an HTTP answer arrived, whatever its status; otherwise status stays 0 and
// error says why.
struct Fetched {
    DWORD status = 0;
    std::string body;
    std::string error;
};

// Blocks until the whole answer is in, so it runs on a thread of its own and not on the one that
// handles messages.
Fetched fetch(const std::wstring& url) {
    Fetched f;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    wchar_t host[256] = {}, path[2048] = {};
    // With buffers supplied, the parts of the address are copied out with terminators, ready for
    // the calls below. A host or path that does not fit makes the split fail, which is reported as
    // the error "address".
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 2048;
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
        f.error = "address";
        return f;
    }
    // No proxy, so the machine's proxy settings have no part in reaching the page.
    HINTERNET session =
        WinHttpOpen(L"TaveloStandIn", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    // Each handle is opened only when the one before it exists; a failure anywhere in the chain
    // falls through to the error branch and the cleanup.
    HINTERNET conn = session ? WinHttpConnect(session, host, parts.nPort, 0) : nullptr;
    HINTERNET req =
        conn ? WinHttpOpenRequest(conn, L"GET", path, nullptr, nullptr, nullptr,
                                  parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)
             : nullptr;
    // In milliseconds: 5 s each for resolving and connecting, 10 s each for sending and receiving.
    if (req) WinHttpSetTimeouts(req, 5000, 5000, 10000, 10000);
    if (req && WinHttpSendRequest(req, nullptr, 0, nullptr, 0, 0, 0) &&
        WinHttpReceiveResponse(req, nullptr)) {
        DWORD size = sizeof f.status;
        // The number flag delivers the status as a DWORD, not as text, which is why size is that
        // of the field.
        WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr,
                            &f.status, &size, nullptr);
        char buf[16384];
        DWORD got = 0;
        // The body comes in pieces of at most 16384 bytes; a read that yields zero bytes marks its
        // end.
        while (WinHttpReadData(req, buf, sizeof buf, &got) && got > 0)
            f.body.append(buf, got);
    } else {
        f.error = "error " + std::to_string(GetLastError());
    }
    if (req) WinHttpCloseHandle(req);
    if (conn) WinHttpCloseHandle(conn);
    if (session) WinHttpCloseHandle(session);
    return f;
}

// Changes ASCII letters only, byte for byte, so the length stays the same and a position found in
// the result is valid in the original. titleOf relies on this.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Searches a lowered copy but cuts from the original, keeping the title's own case. For
// "<TITLE>Hola</title>" a is 0 and b is 11, so 4 characters are taken from position 7. A missing
// tag, an opening tag with attributes or a closing tag that comes first gives an empty title.
std::string titleOf(const std::string& html) {
    std::string l = lower(html);
    auto a = l.find("<title>");
    auto b = l.find("</title>");
    if (a == std::string::npos || b == std::string::npos || b < a) return {};
    return html.substr(a + 7, b - a - 7);
}

// Kept alive by its controller, by the host's references and by one reference for each navigation
// still under way, so it can outlive the controller. Two flags govern it: closed_ ends all events
// for good, while dead_ makes it refuse navigation but still deliver events.
class WebView final : public Counted<ICoreWebView2> {
public:
    explicit WebView(HWND window)
        : Counted("WebView", {iidWebView}), window_(window), settings_(new Settings) {}
    // Covers a view whose controller was not closed; after a close the lists are already empty.
    ~WebView() override {
        dropHandlers();
        settings_->Release();
    }
    STANDIN_SLOT(1)
    STANDIN_SLOT(3)
    STANDIN_SLOT(4)
    STANDIN_SLOT(5)
    STANDIN_SLOT(6)
    STANDIN_SLOT(7)
    STANDIN_SLOT(8)
    STANDIN_SLOT(9)
    STANDIN_SLOT(10)
    STANDIN_SLOT(11)
    STANDIN_SLOT(13)
    STANDIN_SLOT(14)
    STANDIN_SLOT(15)
    STANDIN_SLOT(16)
    STANDIN_SLOT(17)
    STANDIN_SLOT(18)
    STANDIN_SLOT(19)
    STANDIN_SLOT(20)
    STANDIN_SLOT(21)

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        note("get_Settings");
        if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        // The reference added here belongs to the caller, who has to release it; the view's own
        // goes in its destructor.
        settings_->AddRef();
        *out = settings_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        // A null address becomes an empty one, which the check for an absolute address then
        // refuses.
        std::wstring address = uri ? uri : L"";
        // Logged before the checks, so that refused calls can be seen in the log too.
        note("Navigate " + utf8(address));
        if (!onCreatorThread("Navigate")) return RPC_E_WRONG_THREAD;
        if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        auto scheme = address.find(L"://");
        if (scheme == std::wstring::npos || scheme == 0) {
            note("violation: Navigate to an address that is not absolute");
            return E_INVALIDARG;
        }
        if (dead_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        // Ids start at 1 and go up even for a navigation that will hang. The same id appears in
        // the completion's log line and in its arguments.
        std::uint64_t id = ++navigations_;
        // Without a window, or after its destruction, there is no page; the navigation goes on
        // without showing anything.
        if (auto* page = pageOf(window_)) {
            page->address = address;
            page->answer = L"cargando…";
            InvalidateRect(window_, nullptr, TRUE);
        }
        std::string mode = failure();
        if (mode == "navigation-hangs") return S_OK;
        AddRef(); // held until the completion has been delivered
        if (mode == "navigation-fails") {
            later([this, id] { complete(id, false, L"sin respuesta", {}); });
            return S_OK;
        }
        // The worker only fetches and logs. The view's fields, its window and the handlers are
        // left to complete(), which later() brings back to the message loop, so they need no lock.
        // The address is captured by copy because the caller's string may be gone by then.
        std::thread([this, id, address] {
            Fetched f = fetch(address);
            // Success takes status 200 and a body with "<html" somewhere in it, so a JSON answer
            // with 200 completes as failed.
            bool html = lower(f.body).find("<html") != std::string::npos;
            bool ok = f.error.empty() && f.status == 200 && html;
            std::wstring answer = !f.error.empty() ? wide(f.error)
                                                   : L"HTTP " + std::to_wstring(f.status) + L", " +
                                                         std::to_wstring(f.body.size()) + L" bytes";
            note("fetched " + utf8(address) + " " +
                 (f.error.empty() ? std::to_string(f.status) : f.error) + " " +
                 std::to_string(f.body.size()) + (html ? " html" : ""));
            later([this, id, ok, answer, title = wide(titleOf(f.body))] {
                complete(id, ok, answer, title);
            });
        }).detach();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler* handler, Token* token) override {
        note("add_NavigationCompleted");
        if (!handler || !token) return E_POINTER;
        // Tested before anything is stored: a refused handler gets no lasting reference and no
        // token.
        if (!answersTo(handler, iidNavigationCompleted, "navigation")) return E_NOINTERFACE;
        handler->AddRef();
        handlers_.push_back(handler);
        *token = static_cast<Token>(handlers_.size());
        return S_OK;
    }

    // Works like the navigation registration but with a list and token numbers of its own, so the
    // first handler of each kind gets token 1.
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                Token* token) override {
        note("add_ProcessFailed");
        if (!handler || !token) return E_POINTER;
        if (!answersTo(handler, iidProcessFailed, "process-failed")) return E_NOINTERFACE;
        handler->AddRef();
        failHandlers_.push_back(handler);
        *token = static_cast<Token>(failHandlers_.size());
        return S_OK;
    }

    // The controller closed: no more events, and the handlers go back to their owner.
    void close() {
        // Set before the handlers are released, so host code run by a release already finds the
        // view closed. A navigation still under way then delivers nothing and only gives back its
        // reference.
        closed_ = true;
        dropHandlers();
    }

    // A process of this view ended: 0 the browser (everything is dead from now on), 1 the
    // renderer (the next navigation brings it back).
    void processFailed(int kind) {
        if (closed_) return;
        note("ProcessFailed " + std::to_string(kind));
        // Set before the handlers run, so a Navigate made from inside one is already refused. Kind
        // 1 leaves the flag alone and navigation stays possible.
        if (kind == 0) dead_ = true;
        auto* args = new FailedArgs(kind);
        // A handler may close the controller while it runs, which empties the member list. The
        // copy keeps the loop valid and the extra references keep the remaining handlers alive
        // until their turn.
        std::vector<ICoreWebView2ProcessFailedEventHandler*> now = failHandlers_;
        for (auto* h : now)
            h->AddRef();
        for (auto* h : now) {
            h->Invoke(this, args);
            h->Release();
        }
        args->Release();
    }
    bool dead() const { return dead_; }

    // The window owns its Page through this slot. The result is null for a null handle, while the
    // window is still being created and once it has been destroyed, so callers have to test it.
    static Page* pageOf(HWND w) {
        return w ? reinterpret_cast<Page*>(GetWindowLongPtrW(w, GWLP_USERDATA)) : nullptr;
    }

private:
    // The end of a navigation, run from the message loop. It must run exactly once for each
    // reference Navigate took for it.
    void complete(std::uint64_t id, bool ok, const std::wstring& answer,
                  const std::wstring& title) {
        if (!closed_) {
            note(std::string("NavigationCompleted ") + std::to_string(id) +
                 (ok ? " ok" : " failed"));
            // The page is updated before the handlers are called, so it already carries the result
            // when host code runs.
            if (auto* page = pageOf(window_)) {
                page->answer = answer;
                page->title = title;
                InvalidateRect(window_, nullptr, TRUE);
            }
            auto* args = new NavigationArgs(ok, id);
            // A copy: a handler may add or remove handlers while it runs.
            std::vector<ICoreWebView2NavigationCompletedEventHandler*> now = handlers_;
            for (auto* h : now)
                h->AddRef();
            for (auto* h : now) {
                h->Invoke(this, args);
                h->Release();
            }
            args->Release();
        }
        // Has to happen for a closed view as well, or the view would leak. It may be the last
        // reference, so nothing may touch a member after it.
        Release();
    }

    // Clearing the lists makes a second call harmless, which matters because both close() and the
    // destructor come through here.
    void dropHandlers() {
        for (auto* h : handlers_)
            h->Release();
        handlers_.clear();
        for (auto* h : failHandlers_)
            h->Release();
        failHandlers_.clear();
    }

    class FailedArgs final : public Counted<ICoreWebView2ProcessFailedEventArgs> {
    public:
        explicit FailedArgs(int kind)
            : Counted("FailedArgs", {iidProcessFailedArgs}), kind_(kind) {}
        HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* out) override {
            *out = kind_;
            return S_OK;
        }

    private:
        int kind_;
    };

    // Borrowed: the controller creates and destroys the window. The handle stays here after a
    // close, so closed_ must be tested before it is used.
    HWND window_;
    Settings* settings_;
    std::vector<ICoreWebView2NavigationCompletedEventHandler*> handlers_;
    std::vector<ICoreWebView2ProcessFailedEventHandler*> failHandlers_;
    std::uint64_t navigations_ = 0;
    bool closed_ = false;
    bool dead_ = false;
};

LRESULT CALLBACK viewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Null for messages that arrive during creation, before the page is attached, hence the tests
    // and the white fallback below.
    Page* page = WebView::pageOf(hwnd);
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        HBRUSH bg = CreateSolidBrush(page ? page->background : RGB(255, 255, 255));
        FillRect(dc, &rc, bg);
        // A brush is made for every paint, so it has to be freed every time or the process would
        // run out of drawing handles.
        DeleteObject(bg);
        if (page) {
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(40, 40, 60));
            std::wstring text = L"Vista de prueba (no es un navegador)\n\n" + page->address +
                                L"\n" + page->answer +
                                (page->title.empty() ? L"" : L"\n«" + page->title + L"»");
            RECT box{rc.left + 24, rc.top + 24, rc.right - 24, rc.bottom - 24};
            DrawTextW(dc, text.c_str(), -1, &box, DT_LEFT | DT_TOP | DT_WORDBREAK);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        // Claims the background is already erased. Painting fills the whole area itself, so
        // erasing first would only cause flicker.
        return 1;
    // The last message a window receives, so nothing can need the page afterwards. The slot is
    // cleared for later lookups, and the break lets the default handling finish the destruction.
    case WM_NCDESTROY:
        delete page;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND makeViewWindow(HWND parent) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = viewProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"TaveloStandInView";
    // Registering again for a second view fails because the class exists already; the result is
    // ignored, as the existing class serves.
    RegisterClassExW(&wc);
    // Hidden until the host makes it visible, as the real view is.
    HWND w = CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                             parent, nullptr, wc.hInstance, nullptr);
    // From here the window owns the page and frees it on its own destruction. The window itself
    // still has no size; put_Bounds gives it one.
    if (w) SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new Page));
    return w;
}

// Owns the window and holds the first reference to the view. The calls that move, show or close
// the window must come on the creating thread, and after Close nearly everything answers
// ERROR_INVALID_STATE.
class Controller final : public Counted<ICoreWebView2Controller2> {
public:
    explicit Controller(HWND parent)
        : Counted("Controller", {iidController, iidController2}), window_(makeViewWindow(parent)),
          view_(new WebView(window_)) {}
    ~Controller() override {
        view_->Release();
        // Still set only when the host let go of the controller without calling Close.
        if (window_) DestroyWindow(window_);
    }
    STANDIN_SLOT(0)
    STANDIN_SLOT(2)
    STANDIN_SLOT(4)
    STANDIN_SLOT(5)
    STANDIN_SLOT(6)
    STANDIN_SLOT(7)
    STANDIN_SLOT(8)
    STANDIN_SLOT(10)
    STANDIN_SLOT(11)
    STANDIN_SLOT(12)
    STANDIN_SLOT(13)
    STANDIN_SLOT(14)
    STANDIN_SLOT(15)
    STANDIN_SLOT(16)
    STANDIN_SLOT(17)
    STANDIN_SLOT(18)
    STANDIN_SLOT(19)
    STANDIN_SLOT(23)

    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        note("put_IsVisible " + onOff(visible));
        if (!onCreatorThread("put_IsVisible")) return RPC_E_WRONG_THREAD;
        if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        // Shows the window without activating it, so becoming visible does not take the focus;
        // MoveFocus is the call for that.
        ShowWindow(window_, visible ? SW_SHOWNA : SW_HIDE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
        note("put_Bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
             std::to_string(r.right) + " " + std::to_string(r.bottom));
        if (!onCreatorThread("put_Bounds")) return RPC_E_WRONG_THREAD;
        if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        // The rectangle gives edges in the parent's client area, while the move wants a size: 10,
        // 20, 110, 70 becomes 100 by 50 at (10, 20).
        MoveWindow(window_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(int reason) override {
        note("MoveFocus " + std::to_string(reason));
        if (!onCreatorThread("MoveFocus")) return RPC_E_WRONG_THREAD;
        if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        SetFocus(window_);
        return S_OK;
    }
    // Nothing to adjust: a child window moves along with its parent.
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        note("NotifyParentWindowPositionChanged");
        return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        note("Close");
        if (!onCreatorThread("Close")) return RPC_E_WRONG_THREAD;
        if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        // The order matters: the flag first, so that host code run during the closing is refused;
        // then the view lets go of the handlers; the window last, whose destruction frees the
        // page. A second Close gets ERROR_INVALID_STATE.
        closed_ = true;
        view_->close();
        if (window_) DestroyWindow(window_);
        window_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        note("get_CoreWebView2");
        if (!out) return E_POINTER;
        if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        view_->AddRef();
        *out = view_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color c) override {
        note("put_DefaultBackgroundColor " + std::to_string(c.A) + " " + std::to_string(c.R) + " " +
             std::to_string(c.G) + " " + std::to_string(c.B));
        if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        // Alpha 0 and 255 pass and 128, for example, is refused. The alpha is not kept: what gets
        // painted is the red, green and blue given.
        if (c.A != 0 && c.A != 255) {
            note("violation: a background colour neither opaque nor transparent");
            return E_INVALIDARG;
        }
        if (auto* page = WebView::pageOf(window_)) page->background = RGB(c.R, c.G, c.B);
        InvalidateRect(window_, nullptr, TRUE);
        return S_OK;
    }

    // Adds no reference, so the result is good only while the caller holds the controller.
    WebView* view() const { return view_; }

private:
    // Declared before view_ on purpose: members are initialised in this order, and the view's
    // constructor needs the finished window.
    HWND window_;
    WebView* view_;
    bool closed_ = false;
};

// The process failure of browser-exits and renderer-exits, once per process, on the view's
// thread.
void scheduleProcessFailure(Controller* c) {
    long long browserAfter = failureArgument("browser-exits");
    long long rendererAfter = failureArgument("renderer-exits");
    long long bothAfter = failureArgument("browser-and-renderer-exit");
    // All three modes read the same variable, so at most one of them is not -1. When none is set,
    // the result is -1 and nothing gets scheduled.
    long long after = browserAfter >= 0    ? browserAfter
                      : rendererAfter >= 0 ? rendererAfter
                                           : bothAfter;
    // The count moves only when one of these modes is set. A controller the host creates to
    // recover counts as 2 and is left alone, so the recovery can succeed.
    if (after < 0 || countInProcess(L"TV_STANDIN_FAILURES") != 1) return;
    std::vector<int> kinds = browserAfter >= 0    ? std::vector<int>{0}
                             : rendererAfter >= 0 ? std::vector<int>{1}
                                                  : std::vector<int>{0, 1};
    // Keeps the controller and its view alive through the wait, even if the host lets go. It is
    // given back from the message loop and not from the sleeping thread, because the last release
    // may destroy the window, which only the window's own thread can do.
    c->AddRef();
    std::thread([c, after, kinds] {
        std::this_thread::sleep_for(std::chrono::seconds(after));
        later([c, kinds] {
            // Both kinds run within one message. If the handlers close the controller on the
            // first, the second finds the view closed and does nothing.
            for (int kind : kinds)
                c->view()->processFailed(kind);
            c->Release();
        });
    }).detach();
}

class Environment final : public Counted<ICoreWebView2Environment> {
public:
    Environment() : Counted("Environment", {iidEnvironment}) {}
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
        // Records whether the parent was a live window at the time of the call, before any check
        // can refuse it.
        note("CreateCoreWebView2Controller " + std::string(IsWindow(parent) ? "window" : "none"));
        if (!done) return E_POINTER;
        if (!onCreatorThread("CreateCoreWebView2Controller")) return RPC_E_WRONG_THREAD;
        if (!IsWindow(parent)) return E_INVALIDARG;
        if (!answersTo(done, iidControllerCompleted, "controller")) return E_NOINTERFACE;
        done->AddRef();
        if (failure() == "controller-hangs") return S_OK; // held for good, never completed
        // The environment and the handler each get a reference that lasts until the completion has
        // run, so the host may drop its own right after this call.
        AddRef();
        later([this, parent, done] {
            // Decided when the completion runs, not when the call is made. The counter moves only
            // in the mode that needs it, since the comparison before it cuts the expression short.
            bool fails =
                failure() == "controller" || (failure() == "controller-first-fails" &&
                                              countInProcess(L"TV_STANDIN_CONTROLLERS") == 1);
            // The parent is tested again because it may have been destroyed between the call and
            // its completion.
            if (fails || !IsWindow(parent)) {
                note("controller failed");
                done->Invoke(E_FAIL, nullptr);
            } else {
                // The view's window exists before the controller is handed over.
                auto* c = new Controller(parent);
                scheduleProcessFailure(c);
                done->Invoke(S_OK, c);
                c->Release(); // the host keeps its own reference
            }
            done->Release();
            Release();
        });
        return S_OK;
    }
};

HRESULT environmentFailure() {
    // Each environment that reaches completion is counted, whatever the mode. With
    // "first-fails:0x80004005" attempt 1 returns that code and attempt 2 returns S_OK.
    int attempt = countInProcess(L"TV_STANDIN_ENVIRONMENTS");
    long long first = failureArgument("first-fails");
    if (first >= 0) return attempt == 1 ? static_cast<HRESULT>(first) : S_OK;
    long long always = failureArgument("environment");
    // The cast brings the positive number back to a signed 32-bit result: 0x80004005 is 2147500037
    // as read and -2147467259 as an HRESULT, negative and so a failure.
    return always >= 0 ? static_cast<HRESULT>(always) : S_OK;
}

} // namespace tv::standin

// The way in from the loader, exported with C linkage so that its name stays undecorated.
// Arguments, apartment and handler are checked before any shared state changes; then the calling
// thread becomes the one all later calls and completions are tied to.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeKind, LPCWSTR userDataFolder, IUnknown* options,
    tv::standin::com::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    using namespace tv::standin;
    note("CreateWebViewEnvironmentWithOptionsInternal " +
         std::to_string(checkRunningInstance ? 1 : 0) + " " + std::to_string(runtimeKind) + " " +
         utf8(userDataFolder ? userDataFolder : L"") + (options ? " options" : " no-options"));
    if (!done) return E_POINTER;
    APTTYPE apartment{};
    APTTYPEQUALIFIER qualifier{};
    // The query also fails on a thread where COM was not initialised, so that case is refused as
    // well. The main single-threaded apartment is reported as a type of its own and has to be
    // accepted beside the ordinary one.
    if (FAILED(CoGetApartmentType(&apartment, &qualifier)) ||
        (apartment != APTTYPE_STA && apartment != APTTYPE_MAINSTA)) {
        note("violation: environment created outside a single-threaded apartment");
        return RPC_E_CHANGED_MODE;
    }
    if (!answersTo(done, iidEnvironmentCompleted, "environment")) return E_NOINTERFACE;
    // Both this and the dispatcher must be in place before later() is used, because the posted
    // completion needs the window and the host's next calls are compared with this id.
    creatorThread = GetCurrentThreadId();
    makeDispatcher();
    done->AddRef();
    if (failure() == "environment-hangs") return S_OK; // held for good, never completed
    later([done] {
        HRESULT hr = environmentFailure();
        if (FAILED(hr)) {
            // Ten characters and the terminator, as in "0x80070005", fit in the 16 bytes.
            char code[16];
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
            note(std::string("environment failed ") + code);
            done->Invoke(hr, nullptr);
        } else {
            auto* env = new Environment;
            done->Invoke(S_OK, env);
            // Gives up the creating reference. A host that took none of its own during Invoke sees
            // the environment destroyed right here.
            env->Release();
        }
        done->Release();
    });
    return S_OK;
}
