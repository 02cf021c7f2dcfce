// The browser view over the WebView2 COM interfaces: finding the runtime, creating the
// environment and controller, and the few calls the window makes.
#include "shell/windows/webview.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/windows/win.hpp"
#include "shell/webview_runtime.hpp"
#include "shell/windows/webview_com.hpp"

#include <objbase.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

// Everything here keeps external linkage: the runtime calls our handlers through their vtables,
// and we call its objects through theirs (see webview_com.hpp).
namespace tv::webview {

using namespace com;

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

std::string regText(bool machine, const std::string& key, const std::string& name) {
    return platform::win::registryText(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, key, name,
                                       KEY_WOW64_32KEY);
}

std::vector<std::string> subfolders(const std::string& path) {
    std::vector<std::string> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(platform::win::widen(path + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        std::wstring name = fd.cFileName;
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..")
            out.push_back(platform::win::narrow(name));
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}

RuntimeProbe systemProbe() {
    RuntimeProbe p;
    if (auto exe = platform::executablePath()) {
        p.programFolder = std::move(*exe);
        if (auto cut = p.programFolder.find_last_of("\\/"); cut != std::string::npos)
            p.programFolder.resize(cut);
    }
    p.env = [](const std::string& name) { return platform::getEnv(name); };
    p.registry = regText;
    p.fileExists = [](const std::string& path) {
        DWORD a = GetFileAttributesW(platform::win::widen(path).c_str());
        return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
    };
    p.subfolders = subfolders;
    return p;
}

// Starts creating the environment; false when WebView2 can't be found or refuses at once.
bool startEnvironment(const std::wstring& userDataFolder, EnvHandler* handler) {
    std::optional<RuntimeLocation> found = findWebViewRuntime(systemProbe());
    if (!found) return false;
    logLine("ventana: WebView2 hallado por " + found->source + ": " + quote(found->dll));
    HMODULE module = LoadLibraryW(platform::win::widen(found->dll).c_str());
    if (!module) return false;
    if (found->kind == RuntimeLocation::Kind::loader) {
        auto create = reinterpret_cast<CreateWithOptions>(reinterpret_cast<void*>(
            GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
        return create && SUCCEEDED(create(nullptr, userDataFolder.c_str(), nullptr, handler));
    }
    auto create = reinterpret_cast<CreateInternalFn>(reinterpret_cast<void*>(
        GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
    return create &&
           SUCCEEDED(create(true, found->runtimeKind, userDataFolder.c_str(), nullptr, handler));
}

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
