// The WebView2 COM layer: interface declarations (only the slots we call, the rest as
// placeholders so the vtable order holds), the environment/controller creation and the few
// calls the window makes.
#include "shell/windows/webview.hpp"

#include "platform/windows/win.hpp"

#include <objbase.h>

#include <atomic>

namespace tv::webview {

namespace {

// ---- interface declarations, in the published slot order ----

// A slot we never call: keeps the following methods at their places in the vtable.
#define TV_SLOT(n) virtual HRESULT STDMETHODCALLTYPE unused##n() = 0

using Token = std::int64_t;

struct Color {
    BYTE A, R, G, B;
};

struct ICoreWebView2Settings : IUnknown {
    TV_SLOT(0); // get_IsScriptEnabled
    TV_SLOT(1); // put_IsScriptEnabled
    TV_SLOT(2); // get_IsWebMessageEnabled
    TV_SLOT(3); // put_IsWebMessageEnabled
    TV_SLOT(4); // get_AreDefaultScriptDialogsEnabled
    TV_SLOT(5); // put_AreDefaultScriptDialogsEnabled
    TV_SLOT(6); // get_IsStatusBarEnabled
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) = 0;
    TV_SLOT(8); // get_AreDevToolsEnabled
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) = 0;
    TV_SLOT(10); // get_AreDefaultContextMenusEnabled
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) = 0;
    TV_SLOT(12); // get_AreHostObjectsAllowed
    TV_SLOT(13); // put_AreHostObjectsAllowed
    TV_SLOT(14); // get_IsZoomControlEnabled
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) = 0;
    TV_SLOT(16); // get_IsBuiltInErrorPageEnabled
    TV_SLOT(17); // put_IsBuiltInErrorPageEnabled
};

struct ICoreWebView2Settings3 : ICoreWebView2Settings {
    TV_SLOT(18); // get_UserAgent (Settings2)
    TV_SLOT(19); // put_UserAgent (Settings2)
    TV_SLOT(20); // get_AreBrowserAcceleratorKeysEnabled
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL) = 0;
};

struct ICoreWebView2Settings5 : ICoreWebView2Settings3 {
    TV_SLOT(22); // get_IsPasswordAutosaveEnabled (Settings4)
    TV_SLOT(23); // put_IsPasswordAutosaveEnabled
    TV_SLOT(24); // get_IsGeneralAutofillEnabled
    TV_SLOT(25); // put_IsGeneralAutofillEnabled
    TV_SLOT(26); // get_IsPinchZoomEnabled
    virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL) = 0;
};

struct ICoreWebView2NavigationCompletedEventHandler;

struct ICoreWebView2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings**) = 0;
    TV_SLOT(1); // get_Source
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    TV_SLOT(3);  // NavigateToString
    TV_SLOT(4);  // add_NavigationStarting
    TV_SLOT(5);  // remove_NavigationStarting
    TV_SLOT(6);  // add_ContentLoading
    TV_SLOT(7);  // remove_ContentLoading
    TV_SLOT(8);  // add_SourceChanged
    TV_SLOT(9);  // remove_SourceChanged
    TV_SLOT(10); // add_HistoryChanged
    TV_SLOT(11); // remove_HistoryChanged
    virtual HRESULT STDMETHODCALLTYPE
    add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*, Token*) = 0;
};

struct ICoreWebView2Controller : IUnknown {
    TV_SLOT(0); // get_IsVisible
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) = 0;
    TV_SLOT(2); // get_Bounds
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT) = 0;
    TV_SLOT(4); // get_ZoomFactor
    TV_SLOT(5); // put_ZoomFactor
    TV_SLOT(6); // add_ZoomFactorChanged
    TV_SLOT(7); // remove_ZoomFactorChanged
    TV_SLOT(8); // SetBoundsAndZoomFactor
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
    TV_SLOT(10); // add_MoveFocusRequested
    TV_SLOT(11); // remove_MoveFocusRequested
    TV_SLOT(12); // add_GotFocus
    TV_SLOT(13); // remove_GotFocus
    TV_SLOT(14); // add_LostFocus
    TV_SLOT(15); // remove_LostFocus
    TV_SLOT(16); // add_AcceleratorKeyPressed
    TV_SLOT(17); // remove_AcceleratorKeyPressed
    TV_SLOT(18); // get_ParentWindow
    TV_SLOT(19); // put_ParentWindow
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2**) = 0;
};

struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    TV_SLOT(23); // get_DefaultBackgroundColor
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT, ICoreWebView2Controller*) = 0;
};

struct ICoreWebView2Environment : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) = 0;
};

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT, ICoreWebView2Environment*) = 0;
};

struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, IUnknown* args) = 0;
};

#undef TV_SLOT

constexpr GUID iidController2{
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
constexpr GUID iidSettings3{
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
constexpr GUID iidSettings5{
    0x183e7052, 0x1d03, 0x43a0, {0xab, 0x99, 0x98, 0xe0, 0x43, 0xb6, 0x6b, 0x39}};
constexpr GUID iidEnvironmentCompleted{
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
constexpr GUID iidControllerCompleted{
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
constexpr GUID iidNavigationCompleted{
    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};

// ---- owning pointer ----

template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }
    void reset(T* p = nullptr) {
        if (p_) p_->Release();
        p_ = p;
    }
    // Keeps its own reference to a pointer somebody else owns.
    void share(T* p) {
        if (p) p->AddRef();
        reset(p);
    }
    T** out() {
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    template <class U> bool query(const GUID& iid, ComPtr<U>& to) const {
        return p_ && SUCCEEDED(p_->QueryInterface(iid, reinterpret_cast<void**>(to.out())));
    }

private:
    T* p_ = nullptr;
};

// ---- our handlers: one reference-counted object per callback ----

template <class Interface, class Fn> class Handler : public Interface {
public:
    Handler(const GUID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) {}
    virtual ~Handler() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualGUID(riid, iid_) || IsEqualGUID(riid, IID_IUnknown)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    template <class A, class B> HRESULT STDMETHODCALLTYPE call(A a, B b) { return fn_(a, b); }

private:
    GUID iid_;
    Fn fn_;
    std::atomic<ULONG> refs_{1};
};

using EnvFn = std::function<HRESULT(HRESULT, ICoreWebView2Environment*)>;
using CtlFn = std::function<HRESULT(HRESULT, ICoreWebView2Controller*)>;
using NavFn = std::function<HRESULT(ICoreWebView2*, IUnknown*)>;

struct EnvHandler final
    : Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, EnvFn> {
    using Handler::Handler;
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT r, ICoreWebView2Environment* e) override {
        return call(r, e);
    }
};
struct CtlHandler final
    : Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, CtlFn> {
    using Handler::Handler;
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT r, ICoreWebView2Controller* c) override {
        return call(r, c);
    }
};
struct NavHandler final : Handler<ICoreWebView2NavigationCompletedEventHandler, NavFn> {
    using Handler::Handler;
    HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* v, IUnknown* a) override { return call(v, a); }
};

// ---- finding WebView2 ----

using CreateWithOptions =
    HRESULT(STDAPICALLTYPE*)(LPCWSTR browserFolder, LPCWSTR userDataFolder, IUnknown* options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// The runtime's own entry, which the loader calls: (use own loader, runtime kind 0 = installed,
// user-data folder, options, handler).
using CreateInternal =
    HRESULT(STDAPICALLTYPE*)(bool, int, LPCWSTR userDataFolder, IUnknown* options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

std::wstring regText(HKEY root, const wchar_t* key, const wchar_t* name) {
    wchar_t buf[MAX_PATH] = {};
    DWORD size = sizeof buf - sizeof(wchar_t);
    if (RegGetValueW(root, key, name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr, buf, &size) !=
        ERROR_SUCCESS)
        return {};
    return buf;
}

// EmbeddedBrowserWebView.dll of the installed Evergreen runtime (machine-wide first, then the
// user's own installation), or empty.
std::wstring installedRuntimeDll() {
    const wchar_t* key = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\"
                         L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        std::wstring version = regText(root, key, L"pv");
        std::wstring location = regText(root, key, L"location");
        if (version.empty() || location.empty() || version == L"0.0.0.0") continue;
        std::wstring dll =
            location + L"\\" + version + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
        if (GetFileAttributesW(dll.c_str()) != INVALID_FILE_ATTRIBUTES) return dll;
    }
    return {};
}

// Starts creating the environment; false when WebView2 can't be found or refuses at once.
bool startEnvironment(const std::wstring& userDataFolder, EnvHandler* handler) {
    if (HMODULE loader = LoadLibraryW(L"WebView2Loader.dll")) {
        auto create = reinterpret_cast<CreateWithOptions>(reinterpret_cast<void*>(
            GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
        if (create) return SUCCEEDED(create(nullptr, userDataFolder.c_str(), nullptr, handler));
    }
    std::wstring dll = installedRuntimeDll();
    if (dll.empty()) return false;
    HMODULE runtime = LoadLibraryW(dll.c_str());
    if (!runtime) return false;
    auto create = reinterpret_cast<CreateInternal>(reinterpret_cast<void*>(
        GetProcAddress(runtime, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (!create) return false;
    return SUCCEEDED(create(true, 0, userDataFolder.c_str(), nullptr, handler));
}

} // namespace

struct State {
    ComPtr<ICoreWebView2Environment> env;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
};

BrowserView::BrowserView() : s_(std::make_shared<State>()) {}

BrowserView::~BrowserView() {
    if (s_->controller) s_->controller->Close();
}

bool BrowserView::embed(HWND parent, const std::wstring& userDataFolder,
                        std::function<void()> onNavigationCompleted) {
    // 0 while waiting, 1 when the view exists, -1 on failure. Shared with the handlers, which
    // may still be called after a wait that was cut short.
    auto outcome = std::make_shared<int>(0);
    std::shared_ptr<State> s = s_;
    auto* envDone = new EnvHandler(
        iidEnvironmentCompleted, [outcome, s, parent](HRESULT r, ICoreWebView2Environment* e) {
            if (FAILED(r) || !e) {
                *outcome = -1;
                return S_OK;
            }
            s->env.share(e);
            auto* ctlDone = new CtlHandler(
                iidControllerCompleted, [outcome, s](HRESULT r2, ICoreWebView2Controller* c) {
                    if (FAILED(r2) || !c || *outcome != 0) {
                        if (*outcome == 0) *outcome = -1;
                        return S_OK;
                    }
                    s->controller.share(c);
                    if (FAILED(c->get_CoreWebView2(s->view.out())) || !s->view) {
                        *outcome = -1;
                        return S_OK;
                    }
                    *outcome = 1;
                    return S_OK;
                });
            HRESULT started = e->CreateCoreWebView2Controller(parent, ctlDone);
            ctlDone->Release();
            if (FAILED(started)) *outcome = -1;
            return S_OK;
        });
    bool started = startEnvironment(userDataFolder, envDone);
    envDone->Release();
    if (!started) return false;

    // The creation completes through window messages of this thread: pump them meanwhile.
    MSG msg;
    while (*outcome == 0) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam)); // the message loop must see it too
            *outcome = -1;
            break;
        }
        if (got == -1) {
            *outcome = -1;
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (*outcome != 1) {
        if (s->controller) s->controller->Close();
        s_ = std::make_shared<State>();
        return false;
    }

    auto* nav = new NavHandler(iidNavigationCompleted,
                               [fn = std::move(onNavigationCompleted)](ICoreWebView2*, IUnknown*) {
                                   if (fn) fn();
                                   return S_OK;
                               });
    Token token{};
    s->view->add_NavigationCompleted(nav, &token);
    nav->Release();
    return true;
}

bool BrowserView::hasController() const {
    return static_cast<bool>(s_->controller);
}

void BrowserView::setVisible(bool visible) {
    if (s_->controller) s_->controller->put_IsVisible(visible ? TRUE : FALSE);
}

void BrowserView::setBounds(const RECT& bounds) {
    if (s_->controller) s_->controller->put_Bounds(bounds);
}

void BrowserView::notifyParentWindowPositionChanged() {
    if (s_->controller) s_->controller->NotifyParentWindowPositionChanged();
}

void BrowserView::moveFocus() {
    if (s_->controller) s_->controller->MoveFocus(0); // programmatic
}

void BrowserView::configure() {
    ComPtr<ICoreWebView2Controller2> c2;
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
    if (settings.query(iidSettings5, s5)) s5->put_IsPinchZoomEnabled(FALSE);
    ComPtr<ICoreWebView2Settings3> s3;
    if (settings.query(iidSettings3, s3)) s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
}

void BrowserView::navigate(const std::wstring& url) {
    if (s_->view) s_->view->Navigate(url.c_str());
}

} // namespace tv::webview
