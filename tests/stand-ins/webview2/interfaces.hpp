// The WebView2 interfaces the stand-in runtime implements, declared from their published slot
// order so that the stand-in needs only the slots the agent calls. Slots nobody calls are
// placeholders that keep the following methods at their places in the vtable.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include <cstdint>

namespace tv::standin::com {

// The number only makes the name unique; the order of declaration sets the place in the vtable.
// Numbers count from 0 after IUnknown's three methods, so slot 7 is vtable entry 10. A derived
// interface must go on counting where its base stopped: a repeated number would override the
// base's placeholder instead of adding an entry, and the methods after it would move up.
#define TV_SLOT(n) virtual HRESULT STDMETHODCALLTYPE unused##n() = 0

using Token = std::int64_t;

// Passed by value across the interface, so the size of four bytes and the order with alpha first
// are part of the call's binary form.
struct Color {
    BYTE A, R, G, B;
};

// The base takes slots 0 to 17. Numbers missing from the placeholders (7, 9, 11 and 15) belong to
// the methods declared by name, which must stay exactly between their neighbours.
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

// Settings2 has no type of its own here: its two slots are folded in as 18 and 19, so that the
// accelerator key setter lands on slot 21.
struct ICoreWebView2Settings3 : ICoreWebView2Settings {
    TV_SLOT(18); // get_UserAgent (Settings2)
    TV_SLOT(19); // put_UserAgent (Settings2)
    TV_SLOT(20); // get_AreBrowserAcceleratorKeysEnabled
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL) = 0;
};

// Folds in the four slots of Settings4 in the same way. As the three types form one chain, a
// single object of this type can serve callers of the base, of Settings3 and of this one through
// the same pointer.
struct ICoreWebView2Settings5 : ICoreWebView2Settings3 {
    TV_SLOT(22); // get_IsPasswordAutosaveEnabled (Settings4)
    TV_SLOT(23); // put_IsPasswordAutosaveEnabled
    TV_SLOT(24); // get_IsGeneralAutofillEnabled
    TV_SLOT(25); // put_IsGeneralAutofillEnabled
    TV_SLOT(26); // get_IsPinchZoomEnabled
    virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL) = 0;
};

// Declared ahead because the view takes these handlers and their Invoke takes the view in turn.
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;

// Declared up to slot 22, the last one needed. Using a later method of the view means filling in
// all slots between first.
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
    // Slot 12. The token receives the registration's number, so the caller has to supply a place
    // for it.
    virtual HRESULT STDMETHODCALLTYPE
    add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*, Token*) = 0;
    TV_SLOT(13); // remove_NavigationCompleted
    TV_SLOT(14); // add_FrameNavigationStarting
    TV_SLOT(15); // remove_FrameNavigationStarting
    TV_SLOT(16); // add_FrameNavigationCompleted
    TV_SLOT(17); // remove_FrameNavigationCompleted
    TV_SLOT(18); // add_ScriptDialogOpening
    TV_SLOT(19); // remove_ScriptDialogOpening
    TV_SLOT(20); // add_PermissionRequested
    TV_SLOT(21); // remove_PermissionRequested
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler*,
                                                        Token*) = 0;
};

// Slots 0 to 22; the extension that follows starts at 23 and depends on this count.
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
    // The reason is an enumeration in the published interface; a plain int has the same size and
    // passes the same way.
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

// Implemented by the host and called by the runtime. On failure the controller pointer is null, so
// the result has to be looked at first.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT, ICoreWebView2Controller*) = 0;
};

// Creating a controller is the first method after IUnknown's, so no placeholders are needed before
// it.
struct ICoreWebView2Environment : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) = 0;
};

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT, ICoreWebView2Environment*) = 0;
};

// The object is lent for the duration of the handler's call; a handler that wants it longer has to
// add a reference.
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(std::uint64_t*) = 0;
};

// The arguments come typed as IUnknown, so the handler itself has to get from there to the
// navigation arguments.
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, IUnknown* args) = 0;
};

// Kinds: 0 the browser process exited, 1 the page's renderer exited, 2 it hangs.
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int*) = 0;
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*,
                                             ICoreWebView2ProcessFailedEventArgs*) = 0;
};

#undef TV_SLOT

// The interfaces the browser view asks for by identity.
constexpr GUID iidController2{
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
// The settings object answers to this identity, to the Settings5 one and to the base one with the
// same pointer. A GUID constant is copied into each source that includes this header, which does
// no harm because identities are compared by value.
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
constexpr GUID iidProcessFailed{
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};

// Identities of the base interfaces, which only an implementation needs to answer to.
constexpr GUID iidEnvironment{
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
constexpr GUID iidController{
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
constexpr GUID iidWebView{
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
// The settings object is handed out through get_Settings under this base type; the newer setters
// are reached by querying it for the Settings3 or Settings5 identity.
constexpr GUID iidSettings{
    0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
constexpr GUID iidProcessFailedArgs{
    0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
constexpr GUID iidNavigationCompletedArgs{
    0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};

} // namespace tv::standin::com
