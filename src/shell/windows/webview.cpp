// The browser view over Microsoft's WebView2 interfaces: loading Microsoft's loader from the
// program's folder, creating the environment and controller within time limits, and the few
// calls the window makes.
#include "shell/windows/webview.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/windows/win.hpp"
#include "shell/webview_runtime.hpp"

#include <objbase.h>

#include <WebView2.h>

#include <atomic>
#include <chrono>
#include <string>

// Everything here keeps external linkage: the runtime calls our handlers and options through
// their vtables, and we call its objects through theirs.
namespace tv::webview {

// The identities of the interfaces we implement or ask for (the SDK's header declares them
// without defining them).
constexpr GUID iidEnvironmentCompleted{
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
constexpr GUID iidControllerCompleted{
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
constexpr GUID iidNavigationCompleted{
    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
constexpr GUID iidProcessFailed{
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
constexpr GUID iidEnvironmentOptions{
    0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
// The identities above are the ones our own objects answer to; this one and the two below are
// asked of the runtime's objects in configure(), which carries on without any the runtime doesn't
// offer.
constexpr GUID iidController2{
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
constexpr GUID iidSettings3{
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
constexpr GUID iidSettings5{
    0x183e7052, 0x1d03, 0x43a0, {0xab, 0x99, 0x98, 0xe0, 0x43, 0xb6, 0x6b, 0x39}};

// Each creation step's time limit, past which the attempt counts as failed.
constexpr auto stepLimit = std::chrono::seconds(20);
// The pause before the second attempt.
constexpr auto retryPause = std::chrono::seconds(2);

// ---- owning pointer ----

template <class T> class ComPtr {
public:
    ComPtr() = default;
    // No copies: two owners of one reference would each call Release on it. A second owner has to
    // go through share(), which adds a reference of its own.
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }
    // Takes over the caller's reference without AddRef and releases the one held before. The new
    // pointer must therefore bring a reference with it; passing a borrowed one would release it
    // once too often.
    void reset(T* p = nullptr) {
        if (p_) p_->Release();
        p_ = p;
    }
    // Keeps its own reference to a pointer somebody else owns.
    void share(T* p) {
        // AddRef comes before reset() so that sharing the pointer already held works: released
        // first, the object could be destroyed before it gained the new reference.
        if (p) p->AddRef();
        reset(p);
    }
    // For calls that return an object through a pointer-to-pointer. The old reference is released
    // first, because the callee overwrites p_ without looking at it. The callee's reference is
    // then owned here.
    T** out() {
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // False when this pointer is empty or the object lacks the interface. `to` loses what it held
    // once the query is made, but keeps it when this pointer is empty, since out() is then not
    // reached.
    template <class U> bool query(const GUID& iid, ComPtr<U>& to) const {
        return p_ && SUCCEEDED(p_->QueryInterface(iid, reinterpret_cast<void**>(to.out())));
    }

private:
    T* p_ = nullptr;
};

// ---- our objects: reference counted, answering to their own identity ----

template <class Interface> class Unknown : public Interface {
public:
    // A new object starts with one reference, which belongs to whoever called `new`. That caller
    // must Release it after handing the object over, and the object then lives as long as the
    // receiver keeps its own reference.
    explicit Unknown(const GUID& iid) : iid_(iid) {}
    // Virtual because Release deletes through this base: the derived part, such as a Handler's
    // function and its captures, has to be destroyed too.
    virtual ~Unknown() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        // Only the interface's own identity and IUnknown are answered. A newer variant of the
        // interface gets E_NOINTERFACE and a null pointer, as COM's rules require.
        if (IsEqualGUID(riid, iid_) || IsEqualGUID(riid, IID_IUnknown)) {
            *out = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local, since the member is gone after `delete this`. Testing the
        // decrement's own result means that just one caller sees zero, even when threads release
        // together.
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

private:
    GUID iid_;
    std::atomic<ULONG> refs_{1};
};

// Turns a function object into a two-argument COM callback. What the function captures lives
// exactly as long as the handler, so a captured shared_ptr keeps its record alive while the
// runtime holds on to the handler.
template <class Interface, class A, class B> class Handler final : public Unknown<Interface> {
public:
    using Fn = std::function<HRESULT(A, B)>;
    Handler(const GUID& iid, Fn fn) : Unknown<Interface>(iid), fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override { return fn_ ? fn_(a, b) : S_OK; }

private:
    Fn fn_;
};

using EnvHandler = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                           ICoreWebView2Environment*>;
using CtlHandler = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                           ICoreWebView2Controller*>;
using NavHandler = Handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                           ICoreWebView2NavigationCompletedEventArgs*>;
using FailHandler = Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                            ICoreWebView2ProcessFailedEventArgs*>;

// COM getters hand out strings that the caller frees with CoTaskMemFree, so the copy must come
// from the matching allocator. The size includes the terminator: L"abc" takes (3 + 1) * 2 = 8
// bytes. Null when memory runs out.
LPWSTR taskText(const wchar_t* text) {
    std::size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (out) memcpy(out, text, bytes);
    return out;
}

// The environment options: the SDK's target browser version, and nothing else set. (The SDK's
// own options class needs a library mingw lacks.)
class EnvironmentOptions final : public Unknown<ICoreWebView2EnvironmentOptions> {
public:
    EnvironmentOptions() : Unknown(iidEnvironmentOptions) {}
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return text(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        arguments_ = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
        return text(language_, value);
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
        language_ = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return text(target_, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        target_ = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (!allow) return E_POINTER;
        *allow = singleSignOn_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
        singleSignOn_ = allow;
        return S_OK;
    }

private:
    // Shared by the string getters: each call gives the caller a fresh copy to free, never a
    // pointer into our own string. An unset option comes back as an empty string, not as null.
    static HRESULT text(const std::wstring& from, LPWSTR* value) {
        if (!value) return E_POINTER;
        *value = taskText(from.c_str());
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    std::wstring arguments_;
    std::wstring language_;
    // The empty wide literal in front makes the compiler join the macro's narrow literal to it as
    // wide text.
    std::wstring target_ = L"" TV_WEBVIEW2_TARGET;
    BOOL singleSignOn_ = FALSE;
};

// ---- Microsoft's loader, from the program's folder ----

using CreateFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

struct Loader {
    CreateFn create = nullptr;
    VersionFn version = nullptr;
};

// HRESULT is signed, and failures are negative. Unsigned, E_POINTER is 0x80004003 rather than
// -2147467261, the form the log and the retry check work with.
std::uint32_t code(HRESULT hr) {
    return static_cast<std::uint32_t>(hr);
}

// Asked at the moment of logging, so the callback can answer for the situation at that time. The
// fixed text serves when no callback was given.
std::string outcomeOf(const Events& events) {
    return events.fallbackOutcome ? events.fallbackOutcome() : "se abre el navegador";
}

void logFallback(const std::string& what, const Events& events) {
    logLine("ventana: " + what + "; " + outcomeOf(events));
}

// The loader, loaded once for the run; none (and a log line) when it is missing or unusable.
const Loader* loader(const Events& events) {
    static bool tried = false;
    static Loader found;
    static bool ok = false;
    if (tried) return ok ? &found : nullptr;
    // Set before the work, so a failure is remembered as well: later calls return null at once,
    // without another load or another log line.
    tried = true;
    std::string folder;
    if (auto exe = platform::executablePath()) {
        folder = *exe;
        // Cuts the file name and the separator before it: "C:\App\tv.exe" becomes "C:\App".
        if (auto cut = folder.find_last_of("\\/"); cut != std::string::npos) folder.resize(cut);
    }
    std::string path = folder + "\\WebView2Loader.dll";
    // Only this file: never one found on the search path.
    HMODULE module =
        LoadLibraryExW(platform::win::widen(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        // Read straight away, because the calls that build the message could change the thread's
        // last error. A missing module, error 126, is logged as 0x8007007E.
        DWORD err = GetLastError();
        logFallback("no se puede cargar " + quote(path) + " " +
                        hresultDetail(code(HRESULT_FROM_WIN32(err))),
                    events);
        return nullptr;
    }
    // The library is not unloaded after this, so both function pointers stay valid for the rest of
    // the run.
    found.create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(
        GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    found.version = reinterpret_cast<VersionFn>(reinterpret_cast<void*>(
        GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
    if (!found.create || !found.version) {
        logFallback(quote(path) + " no es el cargador de WebView2", events);
        return nullptr;
    }
    ok = true;
    return &found;
}

// The installed runtime's version, logged; false (and logged) when there is none usable.
bool runtimeUsable(const Loader& l, const Events& events) {
    LPWSTR text = nullptr;
    // The null folder asks for the runtime installed on the machine, as the null first argument
    // does when embed() creates the environment.
    HRESULT hr = l.version(nullptr, &text);
    std::string version = text ? platform::win::narrow(text) : std::string();
    if (text) CoTaskMemFree(text);
    // A call that succeeds but yields no version also counts as no runtime. It is logged as "file
    // not found", 0x80070002, since its own code would read as success.
    if (FAILED(hr) || version.empty()) {
        logFallback(
            "WebView2 no está disponible " +
                hresultDetail(code(FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))),
            events);
        return false;
    }
    logLine("ventana: WebView2 versión " + version);
    // A version text may carry a channel name after a space ("120.0.1.2 beta").
    std::string number = version.substr(0, version.find(' '));
    if (versionLess(number, lowestWebViewRuntime)) {
        logFallback("WebView2 " + number + " es anterior a la " + lowestWebViewRuntime +
                        " que necesita la ventana",
                    events);
        return false;
    }
    return true;
}

// ---- the view ----

struct State {
    // Members are destroyed in reverse order: the view goes first, then its controller, then the
    // environment both came from.
    ComPtr<ICoreWebView2Environment> env;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
};

// One creation attempt's progress, shared with its handlers, which may still be called after
// the attempt was given up.
struct Attempt {
    enum class Step { environment, controller, done, failed };
    // Moves from environment to controller to done, or to failed from either of the first two. The
    // handlers advance it and embed() watches it; `result` has a meaning only after a failure.
    Step step = Step::environment;
    HRESULT result = S_OK;
    bool abandoned = false;
    State made;

    // Given up: what it made so far goes now, although the runtime may keep our handlers (and
    // with them this record) for good.
    void abandon() {
        // From here on a late environment is ignored and a late controller is closed on arrival.
        abandoned = true;
        made.view.reset();
        made.controller.reset();
        made.env.reset();
    }
};

BrowserView::BrowserView() : s_(std::make_shared<State>()) {}

// Close ends the view explicitly instead of leaving that to the reference counts, which the
// runtime may share. Our own references go right afterwards, with s_.
BrowserView::~BrowserView() {
    if (s_->controller) s_->controller->Close();
}

namespace {

using Clock = std::chrono::steady_clock;

// Pumps the thread's messages until `done` or the deadline. False at the deadline, or when
// WM_QUIT came (it is posted again for the main loop, and `quitting` set).
template <class Done> bool pumpUntil(Done done, Clock::time_point deadline, bool& quitting) {
    MSG msg;
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The remainder is cut to whole milliseconds, so less than one left already counts as the
        // deadline.
        if (left.count() <= 0) return false;
        // Sleeps until a message comes or the time is up; its result isn't needed, as the loop
        // checks both again. MWMO_INPUTAVAILABLE makes it return for messages already seen but
        // still queued, which it would otherwise sleep on.
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
        // `done` is tested before each message is taken, so once the wait is over the remaining
        // messages stay queued for the main loop.
        while (!done() && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam)); // the message loop must see it too
                quitting = true;
                return false;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

const char* stepName(Attempt::Step step) {
    return step == Attempt::Step::environment ? "crear el entorno" : "crear la vista";
}

} // namespace

// Must run on the thread that owns `parent`, a single-threaded COM apartment. The handlers run on
// this same thread while pumpUntil() dispatches, so Attempt needs no lock.
bool BrowserView::embed(HWND parent, const std::wstring& userDataFolder, Events events,
                        bool& quitting) {
    quitting = false;
    const Loader* l = loader(events);
    if (!l || !runtimeUsable(*l, events)) return false;

    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto a = std::make_shared<Attempt>();
        // The handler holds the attempt by shared_ptr, not by reference: it may be called after
        // this loop iteration, or embed() itself, has ended.
        auto* envDone = new EnvHandler(
            iidEnvironmentCompleted, [a, parent](HRESULT r, ICoreWebView2Environment* e) {
                if (a->abandoned || a->step != Attempt::Step::environment) return S_OK;
                if (FAILED(r) || !e) {
                    // Success without an object is turned into E_POINTER, so that the log never
                    // shows a success code for a failure.
                    a->result = FAILED(r) ? r : E_POINTER;
                    a->step = Attempt::Step::failed;
                    return S_OK;
                }
                // The pointer is lent for the duration of this call only, hence a reference of our
                // own.
                a->made.env.share(e);
                // Set before the controller is requested: its handler ignores a call that arrives
                // while the step is anything else.
                a->step = Attempt::Step::controller;
                auto* ctlDone = new CtlHandler(
                    iidControllerCompleted, [a](HRESULT r2, ICoreWebView2Controller* c) {
                        if (a->abandoned) {
                            if (c) c->Close(); // too late: a view nobody shows
                            return S_OK;
                        }
                        if (a->step != Attempt::Step::controller) return S_OK;
                        if (FAILED(r2) || !c) {
                            a->result = FAILED(r2) ? r2 : E_POINTER;
                            a->step = Attempt::Step::failed;
                            return S_OK;
                        }
                        a->made.controller.share(c);
                        HRESULT got = c->get_CoreWebView2(a->made.view.out());
                        if (FAILED(got) || !a->made.view) {
                            // A controller without its view is of no use; closing it keeps a dead
                            // browser child out of the parent window before a second attempt.
                            c->Close();
                            a->made.controller.reset();
                            a->result = FAILED(got) ? got : E_POINTER;
                            a->step = Attempt::Step::failed;
                            return S_OK;
                        }
                        a->step = Attempt::Step::done;
                        return S_OK;
                    });
                HRESULT started = e->CreateCoreWebView2Controller(parent, ctlDone);
                // Gives up the reference from `new`. The runtime holds its own while the creation
                // is pending; if it refused to start, this frees the handler.
                ctlDone->Release();
                if (FAILED(started)) {
                    a->result = started;
                    a->step = Attempt::Step::failed;
                }
                return S_OK;
            });
        auto* options = new EnvironmentOptions;
        HRESULT started = l->create(nullptr, userDataFolder.c_str(), options, envDone);
        options->Release();
        envDone->Release();
        // When the call itself fails there is no completion to wait for. Marking the attempt
        // failed makes the wait loop below end before it starts.
        if (FAILED(started)) {
            a->result = started;
            a->step = Attempt::Step::failed;
        }

        // Each step gets its own time limit, from the moment it starts.
        Attempt::Step waitingFor = a->step;
        auto deadline = Clock::now() + stepLimit;
        auto settled = [&a] {
            return a->step == Attempt::Step::done || a->step == Attempt::Step::failed;
        };
        while (!settled()) {
            // The wait also ends when the step changes, so that the deadline can start afresh. An
            // environment that takes 15 seconds still leaves the controller its full 20; a whole
            // attempt can thus last close to 40.
            bool moved =
                pumpUntil([&] { return settled() || a->step != waitingFor; }, deadline, quitting);
            if (quitting) {
                a->abandon();
                return false;
            }
            // Not quitting and nothing moved means the deadline passed. The step stays as it was,
            // so the code below treats the attempt as not done.
            if (!moved) {
                a->result = static_cast<HRESULT>(hresultTimeout);
                break;
            }
            if (a->step == Attempt::Step::controller && waitingFor != a->step) {
                waitingFor = a->step;
                deadline = Clock::now() + stepLimit;
            }
        }
        if (a->step == Attempt::Step::done) {
            // The view takes its own references before the attempt drops its copies. They must be
            // dropped, because the runtime may keep a handler, and with it the attempt, and would
            // then keep the view alive too.
            s_->env.share(a->made.env.get());
            s_->controller.share(a->made.controller.get());
            s_->view.share(a->made.view.get());
            a->made.view.reset();
            a->made.controller.reset();
            a->made.env.reset();
            break;
        }
        // Before the pause below, which pumps messages: a completion arriving then must find the
        // attempt already given up.
        a->abandon();
        std::uint32_t hr = code(a->result);
        bool again = attempt == 1 && worthRetrying(hr);
        // Names the step that was being waited for, since a->step may by now say only that it
        // failed.
        logLine("ventana: WebView2 falló al " + std::string(stepName(waitingFor)) + " " +
                hresultDetail(hr) + "; " + (again ? "se reintenta" : outcomeOf(events)));
        if (!again) return false;
        if (events.retrying) events.retrying();
        // The condition is never true, so this simply waits out the pause while the window keeps
        // responding. The return value says nothing here; only `quitting` matters.
        pumpUntil([] { return false; }, Clock::now() + retryPause, quitting);
        if (quitting) return false;
    }

    // Past the loop there is always a view: the second attempt either breaks out as done or
    // returns, as `again` is false for it.
    auto* nav = new NavHandler(iidNavigationCompleted,
                               [fn = events.navigationCompleted](
                                   ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
                                   // The arguments are not looked at, so the callback also runs
                                   // for a navigation that ended in an error.
                                   if (fn) fn();
                                   return S_OK;
                               });
    // Both registrations write to this token and neither is removed later; the handlers stay with
    // the view until it goes.
    EventRegistrationToken token{};
    s_->view->add_NavigationCompleted(nav, &token);
    nav->Release();
    // Captures a copy of the callbacks and nothing of this BrowserView, so the handler doesn't
    // depend on where the caller keeps its Events.
    auto* failed = new FailHandler(
        iidProcessFailed, [events](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            // Failures of other kinds, such as the GPU process ending, or of an unreadable kind,
            // raise no callback.
            if (!args || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                if (events.browserGone) events.browserGone();
            } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                       kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
                if (events.rendererGone) events.rendererGone();
            }
            return S_OK;
        });
    s_->view->add_ProcessFailed(failed, &token);
    failed->Release();
    return true;
}

bool BrowserView::hasController() const {
    return static_cast<bool>(s_->controller);
}

void BrowserView::setVisible(bool visible) {
    if (s_->controller) s_->controller->put_IsVisible(visible ? TRUE : FALSE);
}

// In the parent's client coordinates. Before embed() has succeeded this does nothing, like the
// other calls here, and the value isn't remembered for later.
void BrowserView::setBounds(const RECT& bounds) {
    if (s_->controller) s_->controller->put_Bounds(bounds);
}

// The runtime doesn't notice by itself that the parent window moved; without this call, popups
// such as drop-down lists could open at the old place.
void BrowserView::notifyParentWindowPositionChanged() {
    if (s_->controller) s_->controller->NotifyParentWindowPositionChanged();
}

void BrowserView::moveFocus() {
    if (s_->controller) s_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// Call it after embed() and before navigate(): settings take effect with the next navigation, so a
// page already loaded would keep the old ones.
void BrowserView::configure() {
    ComPtr<ICoreWebView2Controller2> c2;
    // The colour's fields are alpha, red, green, blue: fully opaque, then 246, 246, 251. It shows
    // until the page paints its own background.
    if (s_->controller.query(iidController2, c2))
        c2->put_DefaultBackgroundColor({255, 246, 246, 251});
    if (!s_->view) return;
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(s_->view->get_Settings(settings.out())) || !settings) return;
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    ComPtr<ICoreWebView2Settings5> s5;
    // Pinch zoom has its own switch; the zoom control setting above covers Ctrl with the wheel or
    // the plus and minus keys.
    if (settings.query(iidSettings5, s5)) s5->put_IsPinchZoomEnabled(FALSE);
    ComPtr<ICoreWebView2Settings3> s3;
    if (settings.query(iidSettings3, s3)) s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
}

// Returns before the page has loaded; the end is reported through navigationCompleted. Without a
// view the address is dropped, not kept for later.
void BrowserView::navigate(const std::wstring& url) {
    if (s_->view) s_->view->Navigate(url.c_str());
}

} // namespace tv::webview
